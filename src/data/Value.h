// SPDX-License-Identifier: MIT
// Value: the variant a field holds in the current record, with DAO's type codes.
// Every reader produces these; the value text forms, the grid and the writer consume them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace morvela {

// DAO's Field.Type codes.
enum class DataType : int16_t {
    Boolean = 1,
    Byte = 2,
    Integer = 3,
    Long = 4,
    Currency = 5,
    Single = 6,
    Double = 7,
    Date = 8,
    Binary = 9,
    Text = 10,
    LongBinary = 11,  // OLE Object, FoxPro General/Picture
    Memo = 12,
    Guid = 15,
    Decimal = 20,
    // Access 2007's complex fields, with DAO's codes: a list of values per record. The
    // version history of an append-only memo has no code of its own and counts as text.
    Attachment = 101,
    ComplexByte = 102,
    ComplexInteger = 103,
    ComplexLong = 104,
    ComplexSingle = 105,
    ComplexDouble = 106,
    ComplexGuid = 107,
    ComplexDecimal = 108,
    ComplexText = 109,
};

inline bool isComplexType(DataType t) { return static_cast<int16_t>(t) >= 101 && static_cast<int16_t>(t) <= 109; }

const char* dataTypeName(DataType type);

// Money as DAO keeps it: a 64-bit integer of ten-thousandths.
struct Currency {
    int64_t scaled = 0;
    friend bool operator==(const Currency&, const Currency&) = default;
};

// OLE Automation date: days since 1899-12-30; the absolute value of the
// fraction is the time of day, also for negative days.
struct Date {
    double days = 0;
    friend bool operator==(const Date&, const Date&) = default;
};

// Exact decimal: magnitude x 10^-scale, with a sign.
struct Decimal {
    unsigned __int128 magnitude = 0;
    bool negative = false;
    uint8_t scale = 0;
    uint8_t precision = 0;
    friend bool operator==(const Decimal&, const Decimal&) = default;
};

// 16 bytes as stored (first three groups little-endian).
struct Guid {
    std::array<uint8_t, 16> bytes{};
    friend bool operator==(const Guid&, const Guid&) = default;
};

using Bytes = std::vector<uint8_t>;

struct Null {
    friend bool operator==(const Null&, const Null&) = default;
};

// The values of a complex field in one record (ComplexList, below), shared: copying
// the Value does not copy the list.
struct ComplexList;
struct Complex {
    std::shared_ptr<const ComplexList> list;
    friend bool operator==(const Complex& a, const Complex& b);
};

// The order of alternatives is part of no file format; index() is not persisted.
using ValueVariant = std::variant<Null, bool, uint8_t, int16_t, int32_t, Currency, float, double, Date,
                                  std::u16string, Bytes, Guid, Decimal, Complex>;

class Value {
public:
    Value() = default;
    template <typename T>
        requires std::is_constructible_v<ValueVariant, T&&>
    Value(T&& v) : v_(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)
    // Straight into the variant: a value reused for the next record mostly keeps its
    // kind, and then this is a plain store, with no temporary to move from.
    template <typename T>
        requires std::is_constructible_v<ValueVariant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, Value>)
    Value& operator=(T&& v) {
        v_ = std::forward<T>(v);
        return *this;
    }

    bool isNull() const { return std::holds_alternative<Null>(v_); }
    void setNull() { v_ = Null{}; }

    template <typename T>
    bool is() const { return std::holds_alternative<T>(v_); }
    template <typename T>
    const T& as() const { return std::get<T>(v_); }
    template <typename T>
    const T* get() const { return std::get_if<T>(&v_); }

    // Buffers that keep their capacity when the value is reused for the next record,
    // so scanning a table allocates nothing per row once the buffers have grown.
    std::u16string& textBuffer();
    // The text buffer as it is, for a writer that replaces all of it (its old units
    // are left in place rather than cleared).
    std::u16string& textStorage();
    Bytes& bytesBuffer();

    const ValueVariant& variant() const { return v_; }
    ValueVariant& variant() { return v_; }

    friend bool operator==(const Value&, const Value&) = default;

private:
    ValueVariant v_;
};

enum class ComplexKind : uint8_t { Attachment, MultiValue, VersionHistory };

// One attached file. Its contents stay as stored (attachmentFileBytes in
// data/Attachment.h decodes them) until someone asks for them.
struct AttachedFile {
    std::u16string name;
    std::u16string type;  // the extension, e.g. "txt"
    Bytes stored;         // FileData: flag, length, then the (maybe deflated) stream
    std::optional<std::u16string> url;
    std::optional<Date> timeStamp;
    std::optional<int32_t> flags;
    friend bool operator==(const AttachedFile&, const AttachedFile&) = default;
};

// One version of an append-only memo: its text and when it was written.
struct MemoVersion {
    Value text;
    Value modified;
    friend bool operator==(const MemoVersion&, const MemoVersion&) = default;
};

// In the order of the hidden table's own autonumber, oldest first.
struct ComplexList {
    ComplexKind kind = ComplexKind::MultiValue;
    std::vector<Value> values;  // multi-value
    std::vector<AttachedFile> files;
    std::vector<MemoVersion> versions;
    friend bool operator==(const ComplexList&, const ComplexList&) = default;
};

}  // namespace morvela

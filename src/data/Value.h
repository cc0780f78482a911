// Value: the variant a field holds in the current record, with DAO's type codes.
// Every reader produces these; the value text forms, the grid and the writer consume them.
#pragma once

#include <array>
#include <cstdint>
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
};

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

// The order of alternatives is part of no file format; index() is not persisted.
using ValueVariant = std::variant<Null, bool, uint8_t, int16_t, int32_t, Currency, float, double, Date,
                                  std::u16string, Bytes, Guid, Decimal>;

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

}  // namespace morvela

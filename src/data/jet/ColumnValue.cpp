// SPDX-License-Identifier: MIT
#include "data/jet/ColumnValue.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "data/EngineError.h"
#include "data/jet/AceColumns.h"
#include "data/jet/DataPage.h"
#include "data/jet/LongValueChain.h"
#include "data/jet/PageFile.h"
#include "data/text/CodePage.h"
#include "data/text/Utf.h"

namespace morvela::jet {

// Turns the bytes a row stores for a column into a Value, and describes the column's type to
// callers. decodeColumn settles Boolean, Null and ACE columns first, then fetches the bytes
// through columnBytes and switches on the type. Memo and OLE values pass through readLongValue on
// the way, and text ends in the code-page or the UTF-16 decoder. textBytes and storedText follow
// the same path but stop before decoding. Long values share ctx.scratch, so a span from one call
// must be used up before the next.
static_assert(std::endian::native == std::endian::little, "UTF-16LE text is copied as it is stored");

namespace {

// The bytes a value of this type needs. 0 stands for a type without an entry here, such as text or
// Boolean, and switches off the length check in decodeColumn.
size_t fixedSize(uint8_t type) {
    switch (type) {
        case coltype::Byte:
            return 1;
        case coltype::Integer:
            return 2;
        case coltype::Long:
        case coltype::Single:
            return 4;
        case coltype::Currency:
        case coltype::Double:
        case coltype::DateTime:
        case coltype::BigInt:
            return 8;
        case coltype::Guid:
            return 16;
        case coltype::Numeric:
            return 17;
        default:
            return 0;
    }
}

// The stored bytes of the column in the row; false when the row holds none for it.
bool columnBytes(const JetColumn& c, const RowLayout& row, const uint8_t*& p, uint16_t& len) {
    // A fixed column that does not fit its row is damage and throws, while a variable column
    // without bytes gives false, which decodeColumn turns into Null.
    if (c.fixed()) {
        if (!row.fixedBytes(c, p))
            throw EngineError(err::Corrupt, "the value of column '" + text::toUtf8(c.name) + "' lies outside its row");
        len = c.length;
        return true;
    }
    return row.varBytes(c.varIndex, p, len);
}

void decodeCodePageText(const text::CodePage* cp, const uint8_t* p, size_t n, std::u16string& out) {
    const std::string_view bytes(reinterpret_cast<const char*>(p), n);
    if (cp) {
        cp->decode(bytes, out);
    } else {
        // Without a code page each byte becomes the unit of the same number, so 0xE9 gives U+00E9.
        out.reserve(out.size() + n);
        for (size_t i = 0; i < n; ++i) out += static_cast<char16_t>(p[i]);
    }
}

void decodeText(const ValueContext& ctx, const uint8_t* p, size_t n, Value& out) {
    std::u16string& s = out.textBuffer();
    if (ctx.format->jet3())
        decodeCodePageText(ctx.codePage, p, n, s);
    else
        decodeJet4Text(p, n, s);
}

// Needs 17 readable bytes: one with the sign in its top bit, then 16 of magnitude. The words 0, 0,
// 1, 5 give 1 * 2^32 + 5 = 4294967301, which at scale 2 reads 42949673.01. The scale comes from
// the column, not from the stored value.
Decimal numericValue(const uint8_t* p, const JetColumn& c) {
    Decimal d;
    d.negative = (p[0] & 0x80) != 0;
    // Four 32-bit little-endian words, the most significant first.
    for (int w = 0; w < 4; ++w) d.magnitude = (d.magnitude << 32) | readU32(p + 1 + 4 * w);
    d.scale = c.scale;
    d.precision = c.precision;
    // A stored minus zero becomes plain zero, so that zero has one form.
    if (d.magnitude == 0) d.negative = false;
    return d;
}

}  // namespace

bool decodesColumn(const JetColumn& c) {
    // Refuses a calculated column whatever its type. decodeColumn can still read one if aceDecodes
    // accepts it; textBytes has no such second way and returns false.
    if (c.calculated()) return false;
    switch (c.type) {
        case coltype::Boolean:
        case coltype::Byte:
        case coltype::Integer:
        case coltype::Long:
        case coltype::Currency:
        case coltype::Single:
        case coltype::Double:
        case coltype::DateTime:
        case coltype::Binary:
        case coltype::Text:
        case coltype::Ole:
        case coltype::Memo:
        case coltype::Guid:
        case coltype::Numeric:
        case coltype::BigInt:
            return true;
        default:
            return false;
    }
}

FieldInfo describeColumn(const JetColumn& c, const JetFormat& f) {
    FieldInfo info;
    info.name = c.name;
    info.size = 0;
    switch (c.type) {
        case coltype::Boolean:
            info.type = DataType::Boolean;
            break;
        case coltype::Byte:
            info.type = DataType::Byte;
            break;
        case coltype::Integer:
            info.type = DataType::Integer;
            break;
        case coltype::Long:
            info.type = DataType::Long;
            break;
        case coltype::Currency:
            info.type = DataType::Currency;
            break;
        case coltype::Single:
            info.type = DataType::Single;
            break;
        case coltype::Double:
            info.type = DataType::Double;
            break;
        case coltype::DateTime:
            info.type = DataType::Date;
            break;
        case coltype::Binary:
            info.type = DataType::Binary;
            info.size = c.length;
            break;
        case coltype::Text:
            info.type = DataType::Text;
            // Jet 4 counts the length in bytes, two to a character, so a stored length of 100
            // gives size 50.
            info.size = f.jet3() ? c.length : c.length / 2;
            break;
        case coltype::Ole:
            info.type = DataType::LongBinary;
            break;
        case coltype::Memo:
            info.type = DataType::Memo;
            break;
        case coltype::Guid:
            info.type = DataType::Guid;
            break;
        case coltype::Numeric:
            info.type = DataType::Decimal;
            info.precision = c.precision;
            info.scale = c.scale;
            break;
        case coltype::BigInt:  // ACE's 64-bit integer: exact as a Decimal of scale 0
            info.type = DataType::Decimal;
            // 19 digits are enough for the largest 64-bit value, 9223372036854775807.
            info.precision = 19;
            break;
        default:
            info.type = DataType::Binary;
            break;
    }
    if (c.calculated()) info.type = DataType::Binary;
    // Text and Binary keep the size set above; the others get their stored width, which is 0 for
    // Boolean, memo and OLE.
    if (info.type != DataType::Text && info.type != DataType::Binary)
        info.size = static_cast<int32_t>(fixedSize(c.type));
    info.fileType = c.type;
    return info;
}

void decodeJet4Text(const uint8_t* p, size_t n, std::u16string& out) {
    // Appends to out. FF FE 41 42 00 2D 4E gives "AB" from the single bytes, then the 0x00
    // switches and 2D 4E is copied as U+4E2D.
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        walkCompressedText(
            p, n,
            [&out](const uint8_t* run, size_t count) {
                const size_t at = out.size();
                out.resize(at + count);
                char16_t* dst = out.data() + at;
                for (size_t k = 0; k < count; ++k) dst[k] = run[k];
                return true;
            },
            [&out](const uint8_t* run, size_t units) {
                const size_t at = out.size();
                out.resize(at + units);
                // A run can start at an odd offset, as after the switch byte in that example, so
                // it is copied bytewise rather than read through a char16_t pointer.
                std::memcpy(out.data() + at, run, units * 2);
                return true;
            });
        return;
    }
    // An odd last byte is dropped: 5 bytes give 2 units.
    const size_t units = n / 2;
    if (units == 0) return;  // an empty value may come without any storage
    const size_t at = out.size();
    out.resize(at + units);
    std::memcpy(out.data() + at, p, units * 2);  // UTF-16LE on a little-endian machine
}

// Takes the forms that need no copy first; only a value spread over several rows is gathered in
// scratch, where the next such value overwrites it.
std::span<const uint8_t> readLongValue(PageFile& file, const JetFormat& f, const uint8_t* def, uint16_t defLength,
                                       std::vector<uint8_t>& scratch) {
    LongValueChain chain({def, defLength}, file.fileSize());
    if (chain.isInline()) return chain.inlineBytes();
    if (chain.done()) return {};
    // One row: its bytes are read where they lie.
    if (chain.single()) return chain.take(pointedRow(file, f, chain.next(), chain.what()));
    scratch.clear();
    // The length is only what the definition claims, so at most 1 MiB is reserved ahead; a damaged
    // length cannot force a huge allocation.
    scratch.reserve(std::min<size_t>(chain.length(), size_t{1} << 20));  // grows with the pieces actually found
    while (!chain.done()) {
        const auto piece = chain.take(pointedRow(file, f, chain.next(), chain.what()));
        // Copied before the next turn, because reading another page may invalidate the piece.
        scratch.insert(scratch.end(), piece.begin(), piece.end());
    }
    return {scratch.data(), scratch.size()};
}

void decodeColumn(const ValueContext& ctx, const JetColumn& c, const RowLayout& row, Value& out) {
    // The presence bit is itself the Boolean value, so this must come before the presence test
    // below, which would turn every False into Null.
    if (c.type == coltype::Boolean) {
        out = row.present(c.number);
        return;
    }
    const bool ace = aceDecodes(c);
    if (!row.present(c.number) || (!decodesColumn(c) && !ace)) {
        out.setNull();
        return;
    }
    const uint8_t* p = nullptr;
    uint16_t len = 0;
    if (!columnBytes(c, row, p, len)) {
        out.setNull();
        return;
    }
    // Leaves before the fixedSize check, so the ACE decoder has to judge len itself.
    if (ace) return decodeAceValue(ctx, c, p, len, out);
    // Guards the fixed-width reads below: a Long with 3 bytes becomes Null instead of being read
    // past its end. Extra bytes are ignored.
    const size_t need = fixedSize(c.type);
    if (need != 0 && len < need) {
        // Jet's system tables keep some numbers in variable columns; short ones hold nothing.
        out.setNull();
        return;
    }
    switch (c.type) {
        case coltype::Byte:
            out = p[0];
            return;
        case coltype::Integer:
            // The cast restores the sign: 0xFFFF becomes -1.
            out = static_cast<int16_t>(readU16(p));
            return;
        case coltype::Long:
            out = static_cast<int32_t>(readU32(p));
            return;
        case coltype::Currency:
            out = Currency{static_cast<int64_t>(readU64(p))};
            return;
        case coltype::Single:
            out = readFloat(p);
            return;
        case coltype::Double:
            out = readDouble(p);
            return;
        case coltype::DateTime:
            out = Date{readDouble(p)};
            return;
        case coltype::Guid: {
            Guid g;
            std::memcpy(g.bytes.data(), p, 16);
            out = g;
            return;
        }
        case coltype::Numeric:
            out = numericValue(p, c);
            return;
        case coltype::BigInt: {
            const auto v = static_cast<int64_t>(readU64(p));
            Decimal d;
            d.negative = v < 0;
            // Widened to 128 bits before the negation, since the positive of -9223372036854775808
            // does not fit in 64 bits.
            d.magnitude =
                v < 0 ? static_cast<unsigned __int128>(-static_cast<__int128>(v)) : static_cast<unsigned __int128>(v);
            d.precision = 19;
            out = d;
            return;
        }
        case coltype::Binary: {
            Bytes& b = out.bytesBuffer();
            b.assign(p, p + len);
            return;
        }
        case coltype::Text:
            decodeText(ctx, p, len, out);
            return;
        case coltype::Memo: {
            // v may point into the page cache or scratch, so it is decoded at once, before another
            // page is read.
            const auto v = readLongValue(*ctx.file, *ctx.format, p, len, *ctx.scratch);
            decodeText(ctx, v.data(), v.size(), out);
            return;
        }
        case coltype::Ole: {
            const auto v = readLongValue(*ctx.file, *ctx.format, p, len, *ctx.scratch);
            Bytes& b = out.bytesBuffer();
            b.assign(v.begin(), v.end());
            return;
        }
        // Types that decodesColumn accepts do not get here: Boolean returned at the top and the
        // others have their own case.
        default:
            out.setNull();
            return;
    }
}

// True with an empty span means empty text, while false covers Null, columns of other types and
// calculated ones. The bytes are still encoded, and compressed Jet 4 text keeps its FF FE mark.
bool textBytes(const ValueContext& ctx, const JetColumn& c, const RowLayout& row, std::span<const uint8_t>& out) {
    if (c.type != coltype::Text && c.type != coltype::Memo) return false;
    if (!row.present(c.number) || !decodesColumn(c)) return false;
    const uint8_t* p = nullptr;
    uint16_t len = 0;
    if (!columnBytes(c, row, p, len)) return false;
    out = c.type == coltype::Text ? std::span<const uint8_t>(p, len)
                                  : readLongValue(*ctx.file, *ctx.format, p, len, *ctx.scratch);
    return true;
}

bool storedText(const ValueContext& ctx, const JetColumn& c, const RowLayout& row, std::string& out) {
    std::span<const uint8_t> bytes;
    if (!textBytes(ctx, c, row, bytes)) return false;
    // The copy lets the result outlive the page cache and scratch.
    out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace morvela::jet

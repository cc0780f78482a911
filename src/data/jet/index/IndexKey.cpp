// SPDX-License-Identifier: MIT
#include "data/jet/index/IndexKey.h"

#include <cstring>

#include "data/jet/index/GeneralSortCodes.h"
#include "data/text/CodePage.h"

namespace morvela::jet::index {

namespace {

// Turns column values into byte strings whose plain byte order is the order of the index. indexKey
// joins the parts columnKey makes for each column; columnKey picks an encoding by column type and
// sends text to jet4Text or jet3Text. Most encodings are built in ascending form and get their
// flag byte and inversion at the end of columnKey, while GUID and binary keys finish themselves. A
// value without a known key is not an exception but a KeyResult with a reason, and one such part
// fails the whole key. No state is kept between calls.
constexpr uint8_t kAscending = 0x7F;
constexpr uint8_t kDescending = 0x80;
constexpr uint8_t kNullAscending = 0x00;
constexpr uint8_t kNullDescending = 0xFF;
constexpr uint16_t kSortGeneral = 1033;
// Text longer than a text column can be has no key this writer knows (Jet may cut it).
constexpr size_t kMaxKeyCharacters = 255;

// Most significant byte first, so that comparing bytes compares numbers; 0x1234 in 2 bytes gives
// 12 34.
void appendBE(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t orderedFloatBits(uint64_t bits, int width) {
    const uint64_t sign = uint64_t{1} << (width - 1);
    // Width 64 is set apart because shifting a 64-bit value by 64 is undefined; for 32 the mask
    // drops the upper bits that ~ sets.
    const uint64_t mask = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
    return (bits & sign) ? (~bits & mask) : (bits | sign);
}

// 8-byte pieces, each followed by 0x09 when more follow, the last by its length.
void appendPieces(std::vector<uint8_t>& out, const uint8_t* p, size_t n, bool ascending) {
    // Ten bytes become 8 bytes, 0x09, 2 bytes, six zeros, 0x02. With n of 0 nothing is written,
    // not even a length.
    for (size_t at = 0; at < n; at += 8) {
        const size_t len = std::min<size_t>(8, n - at);
        for (size_t i = 0; i < 8; ++i) {
            const uint8_t b = i < len ? p[at + i] : 0;
            out.push_back(ascending ? b : static_cast<uint8_t>(~b));
        }
        const bool last = at + 8 >= n;
        // A last length is at most 8 and so below 0x09: in ascending order a value sorts before a
        // longer one that begins with it, even where the padding equals the longer one's bytes.
        const uint8_t marker = last ? static_cast<uint8_t>(len) : 0x09;
        out.push_back(last && !ascending ? static_cast<uint8_t>(~marker) : marker);
    }
}

// The reason must not be empty, since KeyResult::ok() tests only that.
KeyResult fail(std::string why) {
    KeyResult r;
    r.unsupported = std::move(why);
    return r;
}

std::string hex4(char16_t u) {
    static const char* d = "0123456789ABCDEF";
    std::string s = "U+";
    for (int i = 12; i >= 0; i -= 4) s += d[(u >> i) & 0xF];
    return s;
}

// Returns the ascending value bytes without the flag byte. One character without a code fails the
// whole text, since a guessed key would put the entry in the wrong place.
KeyResult jet4Text(const std::u16string& s) {
    std::vector<uint8_t> primary, accents, ignored;
    size_t placed = 0;
    for (const char16_t u : s) {
        const GeneralCode* c = generalCode(u);
        if (!c) return fail("the character " + hex4(u) + " has no known sort key");
        if (c->length == 0) {
            // The place counts the characters with a primary code so far, not the index in the
            // string. After two such characters it is 0x8000 | 15, written 80 0F. At 255
            // characters the count stays far below the 0x8000 bit.
            const auto at = static_cast<uint16_t>(0x8000 | (4 * placed + 7));
            appendBE(ignored, at, 2);
            ignored.push_back(0x06);
            ignored.push_back(c->ignorable);
            continue;
        }
        primary.insert(primary.end(), c->primary, c->primary + c->length);
        // One weight per placed character, even when its primary code has two bytes; ignored
        // characters add none.
        accents.push_back(c->accent);
        ++placed;
    }
    while (!accents.empty() && accents.back() == 0x02) accents.pop_back();
    // Text without accents or ignored characters ends up as its primary codes, 0x01, 0x00.
    KeyResult r;
    r.key = primary;
    r.key.push_back(0x01);
    r.key.insert(r.key.end(), accents.begin(), accents.end());
    if (!ignored.empty()) {
        r.key.insert(r.key.end(), {0x01, 0x01, 0x01});
        r.key.insert(r.key.end(), ignored.begin(), ignored.end());
    }
    r.key.push_back(0x00);
    return r;
}

// Jet 3 keys: a code per byte (two for ligatures), then, when some letter carries an
// accent, the accents as 4-bit weights: 0, one per letter up to the last accented one
// (0x2: none), 0, padded to a byte; a plain key ends in the 0x00 those two zeros make.
// Only letters have a weight there: '-', no-break space and 'ƒ' are skipped; other
// characters beside an accent are refused, as no key shows whether they count.
KeyResult jet3Text(const KeyContext& ctx, const std::u16string& s, bool ascending) {
    // Jet sorted by the header's code page whatever the bytes really are; only 1252's
    // codes are known.
    if (ctx.headerCodePage != 1252) return fail("text keys of code page " + std::to_string(ctx.headerCodePage));
    std::string bytes;
    // The text is first encoded as the file stores it, and the resulting bytes are then looked up
    // in the 1252 tables even if the stored code page differs.
    const int stored = ctx.storedCodePage ? ctx.storedCodePage->number() : 1252;
    if (!text::encodeStrict(stored, s, bytes)) return fail("text the code page cannot hold");
    KeyResult r;
    std::vector<uint8_t> accents;
    // Both are judged only after the loop: an unsure weight does no harm while no accent is
    // present, because the weights are then not written at all.
    bool marked = false, unsure = false;
    for (const char ch : bytes) {
        const auto b = static_cast<uint8_t>(ch);
        if (const uint8_t code = jet3GeneralCode(b)) {
            r.key.push_back(code);
            // Codes in this range hold a place with the neutral weight so that later accents line
            // up; the three codes below take no place, and others leave the count in doubt.
            if (code >= 0x60 && code <= 0x7E)
                accents.push_back(0x2);
            else if (code != 0x1E && code != 0x11 && code != 0x32)
                unsure = true;
            continue;
        }
        const Jet3Code* c = jet3MarkedCode(b);
        if (!c) return fail("the byte " + std::to_string(b) + " has no known sort key");
        r.key.insert(r.key.end(), c->primary, c->primary + c->length);
        if (c->length == 2) {
            unsure = true;  // whether a ligature takes one weight or two
        } else {
            accents.push_back(c->accent);
            marked = marked || c->accent != 0x2;
        }
    }
    if (!marked) {
        r.key.push_back(0x00);
        return r;
    }
    if (unsure || !ascending) return fail("accented text beside characters whose accent weight is not known");
    while (!accents.empty() && accents.back() == 0x2) accents.pop_back();
    // Accents 2, 3 give the nibbles 0 2 3 0, bytes 02 30; a single accent 3 gives 0 3 0 and one
    // padding nibble, bytes 03 00.
    std::vector<uint8_t> nibbles{0};
    nibbles.insert(nibbles.end(), accents.begin(), accents.end());
    nibbles.push_back(0);
    if (nibbles.size() % 2) nibbles.push_back(0);
    for (size_t i = 0; i < nibbles.size(); i += 2)
        r.key.push_back(static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
    return r;
}

}  // namespace

KeyResult columnKey(const KeyContext& ctx, const JetColumn& c, const ColumnSort* sort, bool ascending, const Value& v) {
    const JetFormat& f = *ctx.format;
    // Tested before the type, so Null has a key in every column type. 0x00 sorts before the flag
    // 0x7F, and 0xFF after 0x80, so Nulls come first ascending and last descending.
    if (v.isNull()) {
        KeyResult r;
        r.key.push_back(ascending ? kNullAscending : kNullDescending);
        return r;
    }
    std::vector<uint8_t> body;
    switch (c.type) {
        case coltype::Boolean:
            if (!v.is<bool>()) return fail("a value of another type");
            body.push_back(v.as<bool>() ? 0x00 : 0xFF);
            break;
        case coltype::Byte:
            if (!v.is<uint8_t>()) return fail("a value of another type");
            body.push_back(v.as<uint8_t>());
            break;
        case coltype::Integer:
            if (!v.is<int16_t>()) return fail("a value of another type");
            // Flipping the sign bit puts negatives first: -1 becomes 7FFF, 0 becomes 8000, 1
            // becomes 8001.
            appendBE(body, static_cast<uint16_t>(v.as<int16_t>()) ^ 0x8000u, 2);
            break;
        case coltype::Long:
            if (!v.is<int32_t>()) return fail("a value of another type");
            appendBE(body, static_cast<uint32_t>(v.as<int32_t>()) ^ 0x80000000u, 4);
            break;
        case coltype::Currency:
            if (!v.is<Currency>()) return fail("a value of another type");
            appendBE(body, static_cast<uint64_t>(v.as<Currency>().scaled) ^ (uint64_t{1} << 63), 8);
            break;
        case coltype::Single: {
            if (!v.is<float>()) return fail("a value of another type");
            uint32_t bits;
            const float x = v.as<float>();
            std::memcpy(&bits, &x, 4);
            appendBE(body, orderedFloatBits(bits, 32), 4);
            break;
        }
        case coltype::Double:
        case coltype::DateTime: {
            double x;
            // Dates are keyed by their day count as a double, but the value's type must still
            // match the column's.
            if (c.type == coltype::Double && v.is<double>())
                x = v.as<double>();
            else if (c.type == coltype::DateTime && v.is<Date>())
                x = v.as<Date>().days;
            else
                return fail("a value of another type");
            uint64_t bits;
            std::memcpy(&bits, &x, 8);
            appendBE(body, orderedFloatBits(bits, 64), 8);
            break;
        }
        case coltype::Guid: {
            if (!v.is<Guid>()) return fail("a value of another type");
            const auto& g = v.as<Guid>().bytes;
            // Display order: the first three groups are stored little-endian.
            const uint8_t d[16] = {g[3], g[2], g[1],  g[0],  g[5],  g[4],  g[7],  g[6],
                                   g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]};
            std::vector<uint8_t> out{ascending ? kAscending : kDescending};
            appendPieces(out, d, 16, ascending);
            // Returned directly: appendPieces has already inverted what a descending key needs,
            // and the common ending would also invert the 0x09 between pieces.
            return KeyResult{out, {}};
        }
        case coltype::Binary: {
            if (!v.is<Bytes>()) return fail("a value of another type");
            const Bytes& b = v.as<Bytes>();
            if (!ascending || b.empty()) return fail("binary keys of this kind");
            std::vector<uint8_t> out{kAscending};
            appendPieces(out, b.data(), b.size(), true);
            return KeyResult{out, {}};
        }
        case coltype::Text:
        case coltype::Memo: {
            if (!v.is<std::u16string>()) return fail("a value of another type");
            const std::u16string& s = v.as<std::u16string>();
            if (!sort || sort->sortOrder != kSortGeneral || sort->sortVersion != 0)
                return fail("text keys of sort order " + std::to_string(sort ? sort->sortOrder : 0));
            // Empty text is not Null: it is refused here, while Null already has its key.
            if (s.empty() || s.size() > kMaxKeyCharacters) return fail("text keys of this length");
            // Descending text keys appear only in Jet 3 files.
            if (!ascending && !f.jet3()) return fail("descending text keys");
            KeyResult r = f.jet3() ? jet3Text(ctx, s, ascending) : jet4Text(s);
            if (!r.ok()) return r;
            body = std::move(r.key);
            break;
        }
        default:
            return fail("keys of column type " + std::to_string(c.type));
    }
    KeyResult r;
    r.key.push_back(ascending ? kAscending : kDescending);
    // The inversion covers the terminator too, so a descending Jet 3 text ends in 0xFF. A
    // descending Long 1 goes from 80 00 00 01 to 80 7F FF FF FE, flag included.
    for (const uint8_t b : body) r.key.push_back(ascending ? b : static_cast<uint8_t>(~b));
    return r;
}

// columns and values run parallel to index.columns, and values must hold one element for each of
// them.
KeyResult indexKey(const KeyContext& ctx, const PhysicalIndex& index, const TableIndexes& table,
                   const std::vector<const JetColumn*>& columns, const std::vector<Value>& values) {
    KeyResult all;
    for (size_t i = 0; i < index.columns.size(); ++i) {
        if (i >= columns.size() || !columns[i]) return fail("an index column the table does not have");
        KeyResult part =
            columnKey(ctx, *columns[i], table.sortOf(index.columns[i].number), index.columns[i].ascending, values[i]);
        // Passes on the part's reason and drops the bytes joined so far, so no partial key gets
        // out.
        if (!part.ok()) return part;
        all.key.insert(all.key.end(), part.key.begin(), part.key.end());
    }
    return all;
}

// One value that is not Null keeps the row in the index; an empty list counts as all Null.
bool leftOut(const PhysicalIndex& index, const std::vector<Value>& values) {
    if (!index.ignoreNulls()) return false;
    for (const auto& v : values)
        if (!v.isNull()) return false;
    return true;
}

}  // namespace morvela::jet::index

// SPDX-License-Identifier: MIT
// Turning a column's stored bytes into a Value: fixed-size numbers, Jet 3 code-page
// text, Jet 4 UTF-16 text in plain and compressed form, and long values (memo, OLE)
// in their three storage forms. Nothing here allocates for fixed-size values.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "data/Source.h"
#include "data/Value.h"
#include "data/jet/JetFormat.h"
#include "data/jet/RowLayout.h"
#include "data/jet/TableDefinition.h"

namespace morvela::text {
class CodePage;
}

namespace morvela::jet {

class PageFile;
class AceColumns;

// What decoding needs beyond the row: the file for long values, Jet 3's code page and
// a buffer for long values that span several pages.
struct ValueContext {
    PageFile* file = nullptr;
    const JetFormat* format = nullptr;
    const text::CodePage* codePage = nullptr;  // Jet 3 text
    std::vector<uint8_t>* scratch = nullptr;
    AceColumns* ace = nullptr;  // the table's complex columns (ACE); null when it has none
};

// The DAO description of a column (type, size, precision); types this reader does not
// decode are described as Binary and read as Null.
FieldInfo describeColumn(const JetColumn& c, const JetFormat& f);

// Whether the reader decodes values of this column (others read as Null).
bool decodesColumn(const JetColumn& c);

// Decodes the column's value in the row into out.
void decodeColumn(const ValueContext& ctx, const JetColumn& c, const RowLayout& row, Value& out);

// The stored bytes of a text or memo column (for guessing a Jet 3 code page); false
// when the value is Null or the column is not text.
bool storedText(const ValueContext& ctx, const JetColumn& c, const RowLayout& row, std::string& out);

// The stored bytes of a text or memo value that decodeColumn would not give as Null
// (a memo's point into the page cache or ctx.scratch); false otherwise.
bool textBytes(const ValueContext& ctx, const JetColumn& c, const RowLayout& row, std::span<const uint8_t>& out);

// Jet 4 text: UTF-16LE, or after FF FE the compressed form (single bytes for
// U+0000-U+00FF, a 0x00 byte switching to and from 2-byte units).
void decodeJet4Text(const uint8_t* p, size_t n, std::u16string& out);

// The runs of Jet 4's compressed text (n bytes at p, from its FF FE mark on): single
// bytes first, then after each 0x00 switch byte the other kind. A switch is looked for
// only where a 2-byte unit would begin; half a unit at the end is dropped. bytes(run,
// count) and units(run, count) take the runs (UTF-16LE units, unaligned); either
// returns false to end the walk, which then returns false.
template <typename Bytes, typename Units>
bool walkCompressedText(const uint8_t* p, size_t n, Bytes&& bytes, Units&& units) {
    size_t i = 2;
    bool compressed = true;
    while (i < n) {
        if (compressed) {
            const auto* stop = static_cast<const uint8_t*>(std::memchr(p + i, 0, n - i));
            const size_t end = stop ? static_cast<size_t>(stop - p) : n;
            if (!bytes(p + i, end - i)) return false;
            i = end;
        } else {
            const size_t start = i;
            while (i + 1 < n && p[i] != 0x00) i += 2;
            if (!units(p + start, (i - start) / 2)) return false;
            if (i + 1 >= n && i < n && p[i] != 0x00) break;  // half a unit at the end
        }
        if (i < n) {  // at a switch byte
            compressed = !compressed;
            ++i;
        }
    }
    return true;
}

// The bytes of a long value from its definition in the row. The result points into
// the page cache (valid until the next page is read) or into scratch.
std::span<const uint8_t> readLongValue(PageFile& file, const JetFormat& f, const uint8_t* def, uint16_t defLength,
                                       std::vector<uint8_t>& scratch);

}  // namespace morvela::jet

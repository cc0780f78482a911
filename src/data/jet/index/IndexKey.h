// SPDX-License-Identifier: MIT
// The sort key Jet stores in an index entry for a row's values. Per column, a flag
// byte (0x7F ascending, 0x80 descending; NULL: 0x00 ascending, 0xFF descending, with no
// value bytes), then the value (descending: every value byte inverted):
//   Byte                 the byte
//   Integer, Long        big-endian with the sign bit flipped
//   Currency             the 64-bit integer likewise
//   Single, Double, Date big-endian IEEE bits: sign bit flipped when positive, all
//                        bits inverted when negative
//   Boolean              0x00 for Yes, 0xFF for No
//   GUID, Binary         8-byte pieces (the GUID in its display byte order, the last
//                        piece padded with zeros), each followed by 0x09 when more
//                        follow or by its length; descending inverts the bytes and the
//                        last length, not the 0x09 between pieces
//   Text, Memo (General) Jet 4: primary codes, 0x01, accent weights (trailing 0x02
//                        left out), then for ignored characters 0x01 0x01 0x01 and per
//                        character (0x8000 | 4 * place + 7) big-endian, 0x06, weight;
//                        0x00 ends the key. Jet 3: a code per byte, then any accents
//                        as 4-bit weights (see jet3Text), 0x00.
// A compound key is its columns' parts one after the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/Value.h"
#include "data/jet/JetFormat.h"
#include "data/jet/TableDefinition.h"
#include "data/jet/index/IndexDefinition.h"

namespace morvela::text {
class CodePage;
}

namespace morvela::jet::index {

// What a key of text depends on beyond the value.
struct KeyContext {
    const JetFormat* format = nullptr;
    int headerCodePage = 0;                          // Jet 3: the code page Jet sorted by
    const text::CodePage* storedCodePage = nullptr;  // Jet 3: the code page the bytes are stored in
};

// Why a key cannot be made; empty when it can.
struct KeyResult {
    std::vector<uint8_t> key;
    std::string unsupported;  // for messages and tests: what has no known key
    bool ok() const { return unsupported.empty(); }
};

// The key part of one column's value.
KeyResult columnKey(const KeyContext& ctx, const JetColumn& column, const ColumnSort* sort, bool ascending,
                    const Value& v);

// The whole key of an index for the values of its columns (in the index's column order).
KeyResult indexKey(const KeyContext& ctx, const PhysicalIndex& index, const TableIndexes& table,
                   const std::vector<const JetColumn*>& columns, const std::vector<Value>& values);

// Whether the index leaves the row out (ignore-nulls and every indexed value Null).
bool leftOut(const PhysicalIndex& index, const std::vector<Value>& values);

}  // namespace morvela::jet::index

// The column properties Access keeps for a table in its catalogue row (MSysObjects'
// LvProp, an OLE value) that an edit must respect: "Required" (Null refused) and
// "AllowZeroLength" (false: "" refused in text and memo columns).
//
// Layout (all integers little-endian):
//   0    4   "MR2\0" (Jet 4) or "KKD\0" (Jet 3)
//   then blocks to the end, each: u32 block length (from its first byte), u16 kind
//     kind 0x80: the property names, each u16 byte length + the name (Jet 4 UTF-16LE,
//                Jet 3 code-page bytes); properties name them by their index here
//     kind 0x00 (the table's own), 0x01 (a column's): u32 length of the name part (from
//                its first byte), u16 byte length + the object's name as the column name
//                is stored; then properties to the end of the block, each: u16 length
//                (from its first byte), u8 flags, u8 value type (0x01 Boolean, ...),
//                u16 name index, u16 value length, the value
// A blob that does not parse gives no properties: they only ever narrow what an edit
// accepts, and reading never depends on them.
#pragma once

#include <cstdint>
#include <span>

#include "data/jet/TableDefinition.h"

namespace morvela::jet {

// Sets JetColumn::required and allowZeroLength of the definition's columns from the blob.
void applyColumnProperties(std::span<const uint8_t> lvProp, TableDefinition& def);

}  // namespace morvela::jet

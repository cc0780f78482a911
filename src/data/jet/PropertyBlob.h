// SPDX-License-Identifier: MIT
// The property blob Access keeps for each object in its catalogue row (MSysObjects'
// LvProp, an OLE value): for a table, the table's own properties and each column's
// (Required, AllowZeroLength, ResultType of a calculated column, Format, ...).
//
// All integers little-endian; offsets of a block's fields from the block's first byte,
// of a name's or property's from its own.
//
//   at  size  field
//   0   4     "MR2\0" (Jet 4, ACE) or "KKD\0" (Jet 3); then blocks to the end:
//   +0  4     block length, this header included
//   +4  2     kind: 0x80 the property names; 0x00, 0x01 one object's properties;
//             other kinds are skipped whole
//   names (0x80), each to the end of the block:
//   +0  2     n, the name's byte length
//   +2  n     the name (Jet 4 UTF-16LE, Jet 3 code-page bytes); properties refer to
//             names by their place in this list
//   an object (0x00, 0x01):
//   +6  4     length of the name part, these 4 bytes included
//   +10 2     n, the object's name's byte length
//   +12 n     the object's name, stored as its column name is (empty: the table)
//   then its properties, each to the end of the block:
//   +0  2     property length, these 2 bytes included
//   +2  1     flags
//   +3  1     value type (DAO's column type codes: 0x01 Boolean, 0x0A Text, ...)
//   +4  2     index of the property's name
//   +6  2     m, the value's byte length
//   +8  m     the value
//
// A blob that does not parse whole gives no properties at all: they only ever narrow
// what an edit accepts or name a stored type, and reading never depends on them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvela::jet {

struct Property {
    std::u16string name;  // Jet 3: each code-page byte as one unit (names are English)
    uint8_t flags = 0;
    uint8_t type = 0;
    std::vector<uint8_t> value;

    bool operator==(const Property&) const = default;
};

// The properties of one object of the blob: the table (empty name) or a column.
struct ObjectProperties {
    uint16_t kind = 0;
    std::string rawName;  // as stored, comparable with JetColumn::rawName
    std::vector<Property> properties;

    bool operator==(const ObjectProperties&) const = default;
};

struct PropertyBlob {
    bool jet3 = false;  // "KKD\0": names in code-page bytes
    std::vector<ObjectProperties> objects;
};

// The objects of an LvProp value, in their order; none when it is damaged.
PropertyBlob readPropertyBlob(std::span<const uint8_t> lvProp);

}  // namespace morvela::jet

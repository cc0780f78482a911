// SPDX-License-Identifier: MIT
// A table's physical indexes as its definition describes them: which columns each
// covers and in which order, its root page, usage map and flags, and which logical
// indexes (primary key, relationships) use it. Read from the joined TDEF pages.
//
// Physical index block (after the column names):       J3   J4
//   unknown                                             -    0..3
//   10 x (column number u16, order u8; 0xFFFF unused)   0    4
//   usage map of the index's pages (row pointer)        30   34
//   root page (a page number)                           34   38
//   flags: 0x01 unique, 0x02 ignore nulls, 0x08 required 38  46
// Logical index block (after the physical ones):        J3   J4
//   logical index number (u32)                          0    4
//   physical index it uses (u32)                        4    8
//   side of a relationship: 1 the one side (its key is   8    12
//     referenced), 2 the many side (it refers)
//   related logical index number, -1 none (i32)         9    13
//   related table TDEF page (u32)                       13   17
//   cascade updates (0x01)                              17   21
//   kind: 1 primary key, 2 foreign key                  19   23
// then the logical names (u8 / u16 byte length each).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "data/jet/JetFormat.h"
#include "data/jet/TableDefinition.h"

namespace morvela::jet {

class PageFile;

namespace index {

inline constexpr uint8_t kIndexUnique = 0x01;
inline constexpr uint8_t kIndexIgnoreNulls = 0x02;
inline constexpr uint8_t kIndexRequired = 0x08;

struct IndexColumn {
    uint16_t number = 0;  // column number
    bool ascending = true;
};

// One side of a relationship that Jet enforces, as a logical index on this index names it.
struct Relationship {
    bool referring = false;     // this table's rows refer to the other's (the many side)
    uint32_t otherTable = 0;    // the other table's TDEF page
    int32_t otherLogical = -1;  // the logical index of the other side, by number
    bool cascadeUpdates = false;
};

struct PhysicalIndex {
    size_t ordinal = 0;  // place among the table's physical indexes
    std::vector<IndexColumn> columns;
    RowPointer usageMap;
    uint32_t rootPage = 0;
    uint8_t flags = 0;
    std::vector<std::u16string> names;  // the logical indexes on it
    bool primaryKey = false;
    bool inRelationship = false;  // some logical index on it is one side of a relationship
    std::vector<Relationship> relationships;

    bool unique() const { return (flags & kIndexUnique) != 0; }
    bool ignoreNulls() const { return (flags & kIndexIgnoreNulls) != 0; }
    bool covers(uint16_t column) const {
        for (const auto& c : columns)
            if (c.number == column) return true;
        return false;
    }
};

// Per column number: the sort order its descriptor names (J3 offset 9, J4 offset 11).
struct ColumnSort {
    uint16_t number = 0;
    uint16_t sortOrder = 0;
    uint8_t sortVersion = 0;  // J4 descriptor byte 14
    uint8_t type = 0;
};

struct TableIndexes {
    std::vector<PhysicalIndex> indexes;
    std::vector<ColumnSort> sorts;                              // descriptor order
    std::vector<std::pair<int32_t, size_t>> logicalToPhysical;  // logical index number, physical ordinal

    const PhysicalIndex* byLogical(int32_t number) const {
        for (const auto& [n, phys] : logicalToPhysical)
            if (n == number) return &indexes[phys];
        return nullptr;
    }

    const ColumnSort* sortOf(uint16_t column) const {
        for (const auto& s : sorts)
            if (s.number == column) return &s;
        return nullptr;
    }
};

// Reads the index blocks of the definition at def.page. Throws EngineError (3049)
// when the blocks lie outside the definition. read gives decoded pages by number.
TableIndexes readTableIndexes(const std::function<const uint8_t*(uint32_t)>& read, const JetFormat& f,
                              const TableDefinition& def);
TableIndexes readTableIndexes(PageFile& file, const JetFormat& f, const TableDefinition& def);

}  // namespace index
}  // namespace morvela::jet

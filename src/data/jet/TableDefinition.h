// SPDX-License-Identifier: MIT
// A table's definition (TDEF pages): its columns with their place in the row, the
// usage map of its data pages, and which columns its indexes cover. Kept as plain
// structs so an in-place writer can use the same layout.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "data/jet/JetFormat.h"

namespace morvela::jet {

class PageFile;

struct JetColumn {
    std::u16string name;
    std::string rawName;  // the stored bytes (Jet 3: code page; Jet 4: UTF-16LE)
    uint8_t type = 0;
    uint16_t number = 0;       // null-mask bit and place in the row's column count
    uint16_t varIndex = 0;     // slot in the row's variable offsets (variable columns)
    uint16_t fixedOffset = 0;  // in the fixed area (fixed columns)
    uint16_t length = 0;       // bytes (Jet 4 text: 2 per character); 0 for long values
    uint8_t flags = 0;
    uint8_t extraFlags = 0;
    uint8_t precision = 0;  // Numeric
    uint8_t scale = 0;      // Numeric
    int codePage = 0;       // Jet 3 descriptor
    uint32_t complexId = 0;  // complex (ACE): MSysComplexColumns.ComplexID, descriptor bytes 11-14
    uint8_t resultType = 0;  // calculated (ACE): the type of the stored results, from ResultType
    // Access's column properties (the catalogue's LvProp): Null refused, "" accepted.
    bool required = false;
    bool allowZeroLength = true;

    bool fixed() const { return (flags & kColumnFixed) != 0; }
    bool calculated() const { return (extraFlags & kExtraCalculated) == kExtraCalculated; }  // ACE
    bool isLongValue() const { return type == coltype::Memo || type == coltype::Ole; }
};

struct TableDefinition {
    uint32_t page = 0;  // first TDEF page
    const JetFormat* format = nullptr;
    uint32_t storedRowCount = 0;     // Jet's counter; can be stale
    uint16_t maxColumns = 0;         // columns ever, deleted ones included
    uint16_t varColumns = 0;         // variable column slots ever
    std::vector<JetColumn> columns;  // live columns in column-number order
    RowPointer ownedPages;           // usage map of the data pages
    RowPointer freePages;
    // Column numbers covered by any index (updating them would need the index too).
    std::vector<uint16_t> indexedColumns;
    // The owned-pages usage map of each long-value column (by column number), from the
    // definition's trailer; empty when the trailer does not end exactly where the
    // definition says it ends. An edit puts a new long value only on such pages.
    std::map<uint16_t, RowPointer> longValueMaps;
    // The free-space usage map of each long-value column, from the same trailer.
    std::map<uint16_t, RowPointer> longValueFreeMaps;
    // Whether the columns' properties from the table's catalogue row have been applied
    // (by the database as it opens the table), so a table reading them needs no lookup.
    bool propertiesRead = false;
};

// Reads the definition starting at page. Throws EngineError (3049) naming the page
// when it is not a TDEF, its chain loops or its contents overrun it.
TableDefinition readTableDefinition(PageFile& file, const JetFormat& f, uint32_t page);

// The pages a usage map lists, ascending; of those beyond the end of the file only the first.
std::vector<uint32_t> readUsageMap(PageFile& file, const JetFormat& f, RowPointer map, uint32_t tablePage);

}  // namespace morvela::jet

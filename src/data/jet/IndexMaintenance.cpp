#include "data/jet/IndexMaintenance.h"

#include <algorithm>

#include "data/EngineError.h"

namespace morvela::jet {

namespace {
const char* kIndexed = "此列有索引,不能修改";
}

void checkIndexedChange(const TableDefinition& table, std::span<const uint16_t> changedColumns) {
    for (const uint16_t c : changedColumns)
        if (std::binary_search(table.indexedColumns.begin(), table.indexedColumns.end(), c))
            throw EngineError(err::NotUpdatable, kIndexed);
}

void updateIndexes(PageSet& pages, const RowEdit& edit) {
    // A table whose index blocks could not be read may have indexes on any column.
    const auto& tdef = pages.page(edit.table.page);
    if (tdef[0] != kPageTableDef) throw EngineError(err::Corrupt, "the table definition page has changed");
    if (readU32(tdef.data() + edit.format.tdefPhysicalIndexCount) > 0 && edit.table.indexedColumns.empty())
        throw EngineError(err::NotUpdatable, kIndexed);
    checkIndexedChange(edit.table, edit.changedColumns);
}

}  // namespace morvela::jet

// SPDX-License-Identifier: MIT
// Keeping a table's indexes in step with an edited row: the last step of an edit before
// it is committed. For every index over a changed column the row's old entry is removed
// and its new one inserted in key order (data/jet/index/IndexWriter.h). Refused, with
// nothing written: values whose keys are not known ("此列有索引,不能修改": text under
// sort orders other than General, characters no key in Jet's files shows), a value a
// unique index already holds ("此值与其他记录重复,不能修改", error 3022), a value a relationship
// forbids (a referring row's new value the other table lacks, a referenced row's old value
// that other rows still refer to), and damaged index pages.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "data/jet/JetFormat.h"
#include "data/jet/JetUpdate.h"
#include "data/jet/PageSet.h"
#include "data/jet/TableDefinition.h"

namespace morvela::text {
class CodePage;
}

namespace morvela::jet {

// One row's edit as the index step sees it.
struct RowEdit {
    const JetFormat& format;
    const TableDefinition& table;
    const text::CodePage* codePage;  // Jet 3 text
    RowPointer row;                  // the row's own slot: where index entries point, moved or not
    const RowModel& before;          // the row as it was
    const RowModel& after;           // the row as it is written
    std::vector<uint16_t> changedColumns;  // column numbers, ascending
};

// Before the file is touched: refuses an edit that the index step cannot carry out.
void checkIndexedChange(const TableDefinition& table, std::span<const uint16_t> changedColumns);

// With the row placed (in the PageSet, not yet written): removes the row's old entries and
// inserts its new ones; throws (nothing is then written) when that cannot be done.
void updateIndexes(PageSet& pages, const RowEdit& edit);

}  // namespace morvela::jet

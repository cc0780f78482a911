// SPDX-License-Identifier: MIT
// The table settings: what the settings dialog holds and the writer reads. One entry
// per field position, in the recordset's field order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/Engine.h"

namespace morvela::exporting {

inline const std::u16string kDefaultTitle = u"Morvela";

struct ColumnSetting {
    std::u16string header;  // the item text: the field name unless edited
    bool selected = true;   // the item's check mark
    bool link = false;      // islink(i)
};

struct TableSettings {
    std::vector<ColumnSetting> columns;
    std::u16string title = kDefaultTitle;  // Text2
    std::u16string rowsPerTable;           // Text3: decimal digits as typed
};

// The link rule of the dialog's Load: a text field (type 10) whose value in the
// current record, first 7 characters lower-cased, equals "http://". Null is false.
bool startsAsLink(Field& field);

// The settings as the dialog's Load leaves them: every field checked with its name
// as header, link flags by the rule from the first record, the default title and nn
// as rows per table. Moves frs to its first record.
TableSettings loadTableSettings(Recordset& frs, int32_t nn);
// The same into settings, step by step: when a step throws (an engine error), settings
// keep what was done before it, as the dialog opens after a failed Load (rows per
// table, filled last, then stays empty).
void loadTableSettings(Recordset& frs, int32_t nn, TableSettings& settings);

}  // namespace morvela::exporting

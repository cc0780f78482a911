// Placeholder implementations until the export lands.
#include "export/TableSettings.h"

namespace morvela::exporting {
bool startsAsLink(Field&) { return false; }
TableSettings loadTableSettings(Recordset& frs, int32_t nn) {
    TableSettings s;
    frs.MoveFirst();
    for (int i = 0; i < frs.Fields().Count(); ++i) s.columns.push_back({frs.Fields()(i).Name(), true, false});
    s.rowsPerTable = std::u16string(u"") + static_cast<char16_t>(u'0' + nn % 10);
    return s;
}
}  // namespace morvela::exporting

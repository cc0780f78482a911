// SPDX-License-Identifier: MIT
#include "export/dialog/ExportCommand.h"

#include "export/MakeTable.h"
#include "export/dialog/Form2.h"

namespace morvela::exporting {

bool maketable(const std::u16string& fn, const std::shared_ptr<Recordset>& rs, int32_t nn, ui::Dialogs& dialogs,
               QWidget* parent) {
    auto out = maketable(fn, dialogs);
    if (!out) return false;
    // The open file moves into Form2, which owns it from here on, so out is empty afterwards.
    Form2 form2(rs, nn, std::move(out), dialogs, parent);
    form2.setWindowModality(Qt::ApplicationModal);
    // Load must run before exec, which blocks until the window closes, or the list would appear
    // empty.
    form2.Form_Load();
    form2.exec();
    // Also true after a cancelled dialog: exec's result is not used.
    return true;
}

bool exportTable(const std::shared_ptr<Recordset>& rs, int32_t nn, ui::Dialogs& dialogs, ui::CommonDialog& comm1,
                 QWidget* parent) {
    const auto fn = chooseExportFile(rs, nn, dialogs, comm1);
    if (!fn) return false;
    return maketable(*fn, rs, nn, dialogs, parent);
}

}  // namespace morvela::exporting

// SPDX-License-Identifier: MIT
#include "export/dialog/ExportCommand.h"

#include <filesystem>
#include <system_error>

#include "data/text/Utf.h"
#include "export/MakeTable.h"
#include "export/dialog/Form2.h"

namespace morvela::exporting {

bool maketable(const std::u16string& fn, const std::shared_ptr<Recordset>& rs, int32_t nn, ui::Dialogs& dialogs,
               QWidget* parent) {
    auto out = maketable(fn, dialogs);
    if (!out) return false;
    Form2 form2(rs, nn, std::move(out), dialogs, parent);
    form2.setWindowModality(Qt::ApplicationModal);
    form2.Form_Load();
    form2.exec();
    return true;
}

bool exportTable(const std::shared_ptr<Recordset>& rs, int32_t nn, ui::Dialogs& dialogs, ui::CommonDialog& comm1,
                 QWidget* parent) {
    const auto fn = chooseExportFile(rs, nn, dialogs, comm1);
    if (!fn) return false;
    // A file that exists under the name as chosen is the one to replace: its name in
    // lower case, on a file system that tells case apart, is a second file beside it.
    const std::u16string picked = completeHtmlExtension(comm1.FileName);
    std::error_code error;
    if (std::filesystem::exists(text::toUtf8(picked), error)) return maketable(picked, rs, nn, dialogs, parent);
    return maketable(*fn, rs, nn, dialogs, parent);
}

}  // namespace morvela::exporting

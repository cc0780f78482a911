// The window side of the export command: the Click of make and maketable, methods of
// Form1 that belong to the export. The steps without a window are in export/MakeTable.
#include <QPointer>

#include "export/MakeTable.h"
#include "export/dialog/Form2.h"
#include "mainwin/DataControl.h"
#include "mainwin/Form1.h"

namespace morvela::mainwin {

void Form1::make_Click() {
    const auto fn = exporting::chooseExportFile(rs, nn, dialogs_, comm1);
    if (!fn) return;
    maketable(*fn);
}

void Form1::maketable(const std::u16string& fn) {
    auto out = exporting::maketable(fn, dialogs_);
    if (!out) return;
    exporting::Form2 form2(*this, std::move(out), dialogs_, this);
    form2.setWindowModality(Qt::ApplicationModal);
    form2.Form_Load();
    form2.exec();
    // The writer has moved the shared recordset (to its end): the grid shows where it is.
    Data1->refresh();
}

}  // namespace morvela::mainwin

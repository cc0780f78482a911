// SPDX-License-Identifier: MIT
// The export command with its window: the make button's steps and maketable up to
// Form2, shown modally over the window that gives the command. The main window calls
// these with its shared state; the steps without a window are in export/MakeTable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "data/Engine.h"
#include "ui/Dialogs.h"

class QWidget;

namespace morvela::exporting {

// maketable(fn): prepares the output file and, when it is open, shows Form2 over
// parent until it closes. Returns whether Form2 was shown: its ok button moves the
// shared recordset (to its end), so the caller's views of it follow.
bool maketable(const std::u16string& fn, const std::shared_ptr<Recordset>& rs, int32_t nn, ui::Dialogs& dialogs,
               QWidget* parent);

// The Click of make: the guards, the question above 1000 records and the save dialog
// through comm1, then maketable with the name chooseExportFile gives. Returns as maketable does (false
// when the command ended before it).
bool exportTable(const std::shared_ptr<Recordset>& rs, int32_t nn, ui::Dialogs& dialogs, ui::CommonDialog& comm1,
                 QWidget* parent);

}  // namespace morvela::exporting

// The export command's steps that need no window: the guards and the save dialog of
// the make button, the name rules, and maketable's preparing of the output file.
// Questions and messages go through the dialog seam.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "data/Engine.h"
#include "export/OutputFile.h"
#include "ui/Dialogs.h"

namespace morvela::exporting {

// ".html" appended unless the name ends in ".htm" or ".html" (any case).
std::u16string completeHtmlExtension(const std::u16string& name);

// The name rules of the export command on a file system that keeps case: the file
// name itself lower-cased (folders as chosen), then the extension completed.
std::u16string exportFileName(const std::u16string& chosen);

// The make button up to the chosen file: no recordset or nn <= 0 ends silently; above 1000
// records the Yes/No/Cancel question; the save dialog ("保存HTML文件") through comm1;
// cancel ends silently. Returns fn, or nullopt when the command ends.
std::optional<std::u16string> chooseExportFile(const std::shared_ptr<Recordset>& rs, int32_t nn, ui::Dialogs& dialogs,
                                               ui::CommonDialog& comm1);

// maketable(fn) up to showing the dialog: the question before replacing an existing
// file, the read-only refusal, deleting the old file, creating the new one. Returns
// the open output file, or nullptr when the method ended (its message shown, no file
// left open). A file that cannot be created shows "无法创建文件: " + path + reason.
std::unique_ptr<OutputFile> maketable(const std::u16string& fn, ui::Dialogs& dialogs);

}  // namespace morvela::exporting

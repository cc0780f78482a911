// SPDX-License-Identifier: MIT
// The export command's steps that need no window: the guards and the save dialog of
// the make button, the name rules, maketable's preparing of the output file, and the
// ok button's writing and closing of it. Questions and messages go through the
// dialog seam.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "data/Engine.h"
#include "export/HtmlWriter.h"
#include "export/OutputFile.h"
#include "export/TableSettings.h"
#include "ui/Dialogs.h"

namespace morvela::exporting {

// The error text shown when writing fails.
inline const std::u16string kWriteFailed = u"出现错误,请返回!";

// ".html" appended unless the name ends in ".htm" or ".html" (any case).
std::u16string completeHtmlExtension(const std::u16string& name);

// The name rules of the export command on a file system that keeps case: the file
// name itself lower-cased (folders as chosen), then the extension completed.
std::u16string exportFileName(const std::u16string& chosen);

// The file types the save dialog offers: web pages, then every file.
inline const std::u16string kSaveFilter = u"HTML 文件|*.html;*.htm";

// The make button up to the chosen file: no recordset or nn <= 0 ends silently; above 1000
// records the Yes/No/Cancel question; the save dialog ("保存HTML文件", web pages listed)
// through comm1; cancel ends silently. Returns fn (the chosen name lower-cased and
// completed, or as chosen where a file has that name), or nullopt when the command ends.
std::optional<std::u16string> chooseExportFile(const std::shared_ptr<Recordset>& rs, int32_t nn, ui::Dialogs& dialogs,
                                               ui::CommonDialog& comm1);

// maketable(fn) up to showing the dialog: the question before replacing an existing
// file, the read-only refusal (a file with no write permission bit), then the output
// file opened; the old file stays as it is until a finished document replaces it.
// Returns the open output file, or nullptr when the method ended (its message shown,
// no file left open). A file that cannot be created shows "无法创建文件: " + path +
// the reason.
std::unique_ptr<OutputFile> maketable(const std::u16string& fn, ui::Dialogs& dialogs);

// The ok button's run without its window: writeDocument, then the file finished, so
// that the document takes its name. Any failure discards it (a file of that name
// keeps what it held), shows kWriteFailed through the dialog seam and gives nullopt;
// cause (when given) receives the failure's own text.
std::optional<WriteResult> writeAndClose(const TableSettings& settings, Recordset& frs, int32_t nn, OutputFile& out,
                                         ui::Dialogs& dialogs, const Progress& progress = {},
                                         std::string* cause = nullptr, const DocumentForm& form = {});

}  // namespace morvela::exporting

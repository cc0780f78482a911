// SPDX-License-Identifier: MIT
// The export command's steps up to the settings dialog. Paths are UTF-16 in the
// program and UTF-8 on the file system.
#include "export/MakeTable.h"

#include <sys/stat.h>

#include <exception>
#include <system_error>

#include "data/text/Utf.h"

namespace morvela::exporting {

namespace {

// Lower case of the letters a file name may hold in a case-changing script (ASCII,
// Latin-1, Greek, Cyrillic); other characters have no case here.
char16_t lowerCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 32);
    if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
    return c;
}

bool endsWithNoCase(const std::u16string& s, std::u16string_view suffix) {
    if (s.size() < suffix.size()) return false;
    const size_t at = s.size() - suffix.size();
    for (size_t i = 0; i < suffix.size(); ++i)
        if (lowerCase(s[at + i]) != suffix[i]) return false;
    return true;
}

std::u16string decimal(int32_t n) { return text::fromUtf8(std::to_string(n)); }

}  // namespace

std::u16string completeHtmlExtension(const std::u16string& name) {
    if (endsWithNoCase(name, u".htm") || endsWithNoCase(name, u".html")) return name;
    return name + u".html";
}

std::u16string exportFileName(const std::u16string& chosen) {
    std::u16string name = chosen;
    const size_t slash = name.find_last_of(u'/');
    for (size_t i = slash == std::u16string::npos ? 0 : slash + 1; i < name.size(); ++i) name[i] = lowerCase(name[i]);
    return completeHtmlExtension(name);
}

std::optional<std::u16string> chooseExportFile(const std::shared_ptr<Recordset>& rs, int32_t nn, ui::Dialogs& dialogs,
                                               ui::CommonDialog& comm1) {
    if (!rs) return std::nullopt;
    if (nn <= 0) return std::nullopt;
    if (nn > 1000 && dialogs.question(u"共有" + decimal(nn) + u"条记录,您确信要生成HTML文件") != ui::Answer::Yes)
        return std::nullopt;
    comm1.FileName.clear();
    comm1.DialogTitle = u"保存HTML文件";
    // The pages the user may be replacing are shown, not the databases of the open command.
    comm1.Filter = kSaveFilter;
    dialogs.showSave(comm1);
    if (comm1.FileName.empty()) return std::nullopt;
    // A file that exists under the name as chosen is the one to replace: its name in
    // lower case, on a file system that tells case apart, is a second file beside it.
    const std::u16string picked = completeHtmlExtension(comm1.FileName);
    struct stat st {};
    if (::stat(text::toUtf8(picked).c_str(), &st) == 0) return picked;
    return exportFileName(comm1.FileName);
}

std::unique_ptr<OutputFile> maketable(const std::u16string& fn, ui::Dialogs& dialogs) {
    const std::string path = text::toUtf8(fn);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (dialogs.question(u"存在" + fn + u"文件,是否复盖") != ui::Answer::Yes) return nullptr;
        // No write permission bit at all is what a read-only attribute leaves here.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            dialogs.message(u"文件只读,请先改变文件属性");
            return nullptr;
        }
        // The old file stays until the new document is finished and takes its name.
    }
    auto out = std::make_unique<OutputFile>();
    try {
        out->open(path);
    } catch (const std::system_error& e) {
        dialogs.message(u"无法创建文件: " + fn + u" (" + text::fromUtf8(e.code().message()) + u")");
        return nullptr;
    }
    return out;
}

std::optional<WriteResult> writeAndClose(const TableSettings& settings, Recordset& frs, int32_t nn, OutputFile& out,
                                         ui::Dialogs& dialogs, const Progress& progress, std::string* cause,
                                         const DocumentForm& form) {
    try {
        const WriteResult result = writeDocument(settings, frs, nn, out, progress, form);
        out.close();
        return result;
    } catch (const std::exception& e) {
        if (cause) *cause = e.what();
    }
    out.discard();  // the file of that name keeps what it held
    dialogs.message(kWriteFailed);
    return std::nullopt;
}

}  // namespace morvela::exporting

// SPDX-License-Identifier: MIT
// A folder of .dbf files as a database: every file whose name ends in ".dbf" (in any
// case) is a table named by the rest of its file name. Tables are opened only when
// asked for, so one unreadable file fails alone and the others open.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "data/Engine.h"
#include "data/text/CodePage.h"
#include "data/text/Utf.h"
#include "data/xbase/XbaseTable.h"
#include "data/xbase/XbaseUpdate.h"

namespace morvela {

namespace {

bool isValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<uint8_t>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// File names are UTF-8 on the systems we run on; names copied from old media may
// still hold the GBK bytes of the DOS era.
std::u16string tableNameOf(const std::string& stem) {
    if (isValidUtf8(stem)) return text::fromUtf8(stem);
    return text::decode(936, stem);
}

bool endsWithDbf(const std::string& name) {
    if (name.size() <= 4) return false;
    const std::string ext = name.substr(name.size() - 4);
    return ext[0] == '.' && (ext[1] | 0x20) == 'd' && (ext[2] | 0x20) == 'b' && (ext[3] | 0x20) == 'f';
}

class XbaseFolder : public DatabaseSource {
public:
    XbaseFolder(std::filesystem::path folder, const OpenOptions& options)
        : folder_(std::move(folder)), options_(options) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code typeError;
            if (!endsWithDbf(name) || !std::filesystem::is_regular_file(it->path(), typeError)) continue;
            tables_.push_back(Entry{tableNameOf(name.substr(0, name.size() - 4)), it->path().string()});
        }
        if (ec)
            throw EngineError(err::CannotOpen,
                              "Could not read the folder " + folder_.string() + ": " + ec.message() + ".");
        nameTwins();
    }

    std::vector<std::u16string> tableNames() override {
        std::vector<std::u16string> names;
        names.reserve(tables_.size());
        for (const auto& t : tables_) names.push_back(t.name);
        return names;
    }

    std::shared_ptr<TableSource> openTable(const std::u16string& name) override {
        const Entry* match = nullptr;
        for (const auto& t : tables_)
            if (t.name == name) match = &t;
        if (!match)
            for (const auto& t : tables_)
                if (equalNamesNoCase(t.name, name)) {
                    match = &t;
                    break;
                }
        if (!match)
            throw EngineError(err::TableNotFound,
                              "The folder " + folder_.string() + " holds no table named " + text::toUtf8(name) + ".");
        xbase::recoverTableJournals(match->path);
        auto table = std::make_shared<xbase::XbaseTable>(match->path, options_);
        table->setReadOnly(options_.readOnly);
        open_.push_back(table);
        return table;
    }

    void close() override {
        for (auto& weak : open_)
            if (auto table = weak.lock()) table->close();
        open_.clear();
    }

private:
    struct Entry {
        std::u16string name;
        std::string path;
    };

    // Files whose names differ only in the extension's case (t.dbf and t.DBF, side by side
    // on a file system that tells them apart) would be one name twice, and only one of
    // them could be opened: the first in file-name order keeps the name, the others are
    // named with their extension.
    void nameTwins() {
        std::sort(tables_.begin(), tables_.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
        std::unordered_set<std::u16string> taken;
        for (auto& t : tables_)
            if (!taken.insert(t.name).second) t.name += tableNameOf(t.path.substr(t.path.size() - 4));
    }
    std::filesystem::path folder_;
    OpenOptions options_;
    std::vector<Entry> tables_;
    std::vector<std::weak_ptr<xbase::XbaseTable>> open_;
};

}  // namespace

std::shared_ptr<DatabaseSource> openXbaseFolder(const std::string& folder, const OpenOptions& options) {
    namespace fs = std::filesystem;
    std::string name = folder;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    if (name.empty()) throw EngineError(err::FileNotFound, "No folder was given.");
    std::error_code ec;
    const fs::file_status status = fs::status(name, ec);
    if (!fs::exists(status)) throw EngineError(err::FileNotFound, "The folder " + folder + " does not exist.");
    if (!fs::is_directory(status)) throw EngineError(err::CannotOpen, folder + " is not a folder.");
    if (options.codePage != 0 && !text::CodePage::get(options.codePage))
        throw EngineError(err::CannotOpen, "Code page " + std::to_string(options.codePage) + " is not supported.");
    return std::make_shared<XbaseFolder>(fs::path(name), options);
}

}  // namespace morvela

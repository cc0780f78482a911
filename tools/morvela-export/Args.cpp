// SPDX-License-Identifier: MIT
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "data/jet/crypto/Primitives.h"
#include "data/text/Utf.h"
#include "tools/morvela-export/Commands.h"

namespace morvela::cli {

bool Args::has(const std::string& name) const {
    for (const auto& [k, v] : options)
        if (k == name) return true;
    return false;
}

// The last occurrence wins when an option is repeated. The fallback stands in only for an absent
// option: one given with an empty value returns "".
std::string Args::get(const std::string& name, const std::string& fallback) const {
    std::string found = fallback;
    for (const auto& [k, v] : options)
        if (k == name) found = v;
    return found;
}

std::vector<std::string> Args::all(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : options)
        if (k == name) out.push_back(v);
    return out;
}

void writeOut(std::string_view bytes) {
    if (bytes.empty()) return;
    // The stream may buffer, so success here does not mean the bytes have arrived;
    // closeStandardOutput() finds the failures that show up only on flushing.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
        throw OutputError(std::string("cannot write to standard output: ") + std::strerror(errno));
}

bool closeStandardOutput() {
    // A flush that fails is a lost write; a close that finds no descriptor is not,
    // when nothing was left to write (a command that prints nothing, run with >&-).
    const bool flushed = std::fflush(stdout) == 0;
    // errno is saved at once, because fclose may overwrite it.
    int error = flushed ? 0 : errno;
    if (std::fclose(stdout) != 0 && error == 0 && errno != EBADF) error = errno;
    // Covers a failed flush that left errno at 0, which would otherwise be reported as success.
    if (!flushed && error == 0) error = EIO;
    if (error == 0) return true;
    std::fprintf(stderr, "morvela-export: cannot write to standard output: %s\n", std::strerror(error));
    return false;
}

std::shared_ptr<Database> openDatabaseArg(const std::string& database, const Args& args) {
    namespace fs = std::filesystem;
    std::string connectOptions;
    // Begins with ";" so that it can follow "FoxPro 2.6" or stand at the start of the connect
    // string: "FoxPro 2.6;codepage=936".
    if (args.has("--codepage")) connectOptions += ";codepage=" + args.get("--codepage");
    std::error_code ec;
    const fs::path path(database);
    auto lowerExt = path.extension().string();
    // tolower needs a value in the range of unsigned char, and a plain char from a non-ASCII name
    // may be negative.
    for (auto& c : lowerExt) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto ws = DBEngine::Workspaces(0);
    // With ec a path that cannot be examined counts as no folder instead of throwing.
    const bool folder = fs::is_directory(path, ec);
    if (folder || lowerExt == ".dbf") {
        // A .dbf file stands for its folder, but only a file that is there: a mistyped
        // name would otherwise list or search the whole folder.
        if (!folder && !fs::exists(path, ec))
            throw EngineError(err::FileNotFound, "Could not find file '" + database + "'.");
        // "data/Shop.dbf" becomes "data/", and a bare "Shop.dbf" has no parent and becomes "./".
        // The empty case is handled first because back() needs at least one character.
        std::string dir = folder ? database : path.parent_path().string();
        if (dir.empty()) dir = ".";
        if (dir.back() != '/') dir += '/';
        return ws->OpenDatabase(dir, false, false, "FoxPro 2.6" + connectOptions);
    }
    // Both copies of the password go with the open (the engine wipes its own).
    struct Wipe {
        std::string& s;
        // Runs on return and also when OpenDatabase throws. Each Wipe is declared after its string
        // and so is destroyed before it, while the buffer still exists.
        ~Wipe() { jet::crypto::wipe(s.data(), s.size()); }
    };
    std::string password = databasePassword(args);
    const Wipe wipePassword{password};
    std::string connect;
    // 5 is the length of ";pwd=".
    connect.reserve(connectOptions.size() + 5 + password.size());  // no copy left behind by growing
    const Wipe wipeConnect{connect};
    connect += connectOptions;
    connect += ";pwd=";
    connect += password;
    return ws->OpenDatabase(database, false, false, connect);
}

int columnIndex(Recordset& rs, const std::string& column) {
    auto& fields = rs.Fields();
    const bool digits =
        !column.empty() && column.size() <= 9 && column.find_first_not_of("0123456789") == std::string::npos;
    // Position goes before name, and a number out of range is still tried as a name: with 3
    // columns "1" is the second column, while "1999" looks for a column called 1999. At most 9
    // digits are taken, so stoi cannot overflow an int.
    if (digits && std::stoi(column) < fields.Count()) return std::stoi(column);
    try {
        const Field& found = fields(text::fromUtf8(column));
        // The lookup by name gives a Field but no position, so the position is found by comparing
        // addresses. A name that is not there throws instead, and the empty handler leads to -1.
        for (int i = 0; i < fields.Count(); ++i)
            if (&fields(i) == &found) return i;
    } catch (const EngineError&) {
    }
    return -1;
}

// Bytes that are not valid do not survive decoding and encoding again, so the result differs from
// s. An empty string passes.
bool validUtf8(const std::string& s) { return text::toUtf8(text::fromUtf8(s)) == s; }

std::string noSuchColumn(Recordset& rs, const std::string& column) {
    return "no column " + column + " (columns are named, or count from 0 to " +
           std::to_string(rs.Fields().Count() - 1) + ")";
}

int reportEngineError(const EngineError& e) {
    std::fprintf(stderr, "morvela-export: %s (error %d)\n", e.what(), e.number());
    // Only a wrong or missing password gets the hint and its own exit status; every other engine
    // error ends as a plain failure.
    if (e.number() != err::NotValidPassword) return kFailed;
    std::fputs(
        "morvela-export: the database has a password: give it with --password-file FILE (\"-\" to type "
        "it), MORVELA_PASSWORD or --password\n",
        stderr);
    return kBadPassword;
}

}  // namespace morvela::cli

// SPDX-License-Identifier: MIT
// Helpers for the edit tests: a temporary folder that removes itself, copies of
// fixtures to edit (never the shared originals), and a crash at a chosen write step.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/Engine.h"
#include "data/io/JournaledWrite.h"
#include "data/text/Utf.h"
#include "data/text/ValueParse.h"
#include "data/text/ValueText.h"
#include "tests/common/Cli.h"
#include "tests/common/Fixtures.h"

namespace morvela::testing {

using Rows = std::vector<std::vector<Value>>;
using Snapshot = std::map<std::u16string, Rows>;

// Every value of every table of an open database; with skipUnopenable, tables that
// cannot be opened (linked ones) are left out. Closes the database.
inline Snapshot snapshotOf(const std::shared_ptr<Database>& db, bool skipUnopenable = false) {
    Snapshot s;
    for (const auto& def : db->TableDefs()) {
        std::shared_ptr<Recordset> rs;
        try {
            rs = db->OpenRecordset(def->Name());
        } catch (const EngineError&) {
            if (!skipUnopenable) throw;
            continue;
        }
        Rows rows;
        for (; !rs->Eof(); rs->MoveNext()) {
            std::vector<Value> row;
            for (int i = 0; i < rs->Fields().Count(); ++i) row.push_back(rs->Fields()(i).Value());
            rows.push_back(std::move(row));
        }
        s[def->Name()] = std::move(rows);
    }
    db->Close();
    return s;
}

// Sets one cell of an open database as the grid does; returns what the recordset shows
// afterwards. Closes the database.
inline Value setCellOf(const std::shared_ptr<Database>& db, const std::u16string& table, int64_t pos, int col,
                       const std::u16string& text) {
    auto rs = db->OpenRecordset(table);
    rs->Move(pos);
    rs->Edit();
    rs->Fields()(col).SetValue(text::parseValueText(text, rs->Fields()(col).Info()));
    rs->Update();
    // The same recordset reads the new bytes at once, every field of the row.
    for (int i = 0; i < rs->Fields().Count(); ++i) (void)rs->Fields()(i).Value();
    Value shown = rs->Fields()(col).Value();
    db->Close();
    return shown;
}

inline std::shared_ptr<Database> openMdb(const std::string& path, bool readOnly = false) {
    return DBEngine::Workspaces(0)->OpenDatabase(path, false, readOnly, ";pwd=");
}

// mdb-export's rows of a table (row separator 0x1E, since memos hold line breaks;
// binary values left out, since they may hold any byte);
// nullopt when mdbtools is not installed.
inline std::optional<std::vector<std::string>> mdbExport(const std::string& path, const std::string& table, bool gbk) {
    if (::system("command -v mdb-export >/dev/null 2>&1") != 0) return std::nullopt;
    const std::string cmd = std::string(gbk ? "MDB_JET3_CHARSET=GBK " : "") +
                            "mdb-export -b strip -R '\x1e' -D '%Y-%m-%d' -T '%Y-%m-%d %H:%M:%S' '" + path + "' '" +
                            table + "' 2>&1";
    const auto [status, out, err] = runShell(cmd);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> rows;
    size_t start = 0;
    for (size_t i; (i = out.find('\x1e', start)) != std::string::npos; start = i + 1)
        rows.push_back(out.substr(start, i - start));
    if (start < out.size()) rows.push_back(out.substr(start));
    return rows;
}

inline std::string describe(const Value& v) { return v.isNull() ? "Null" : text::toUtf8(text::valueText(v)); }

inline void expectSame(const Snapshot& actual, const Snapshot& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [name, rows] : expected) {
        SCOPED_TRACE(text::toUtf8(name));
        const auto it = actual.find(name);
        ASSERT_NE(it, actual.end());
        ASSERT_EQ(it->second.size(), rows.size());
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c)
                EXPECT_EQ(it->second[r][c], rows[r][c])
                    << "row " << r << " column " << c << ": " << describe(it->second[r][c]) << " instead of "
                    << describe(rows[r][c]);
    }
}

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "morvela-edit-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Copies every file of a fixture folder (or one file) into dir.
inline void copyFixture(const std::filesystem::path& from, const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    if (fs::is_directory(from)) {
        for (const auto& e : fs::directory_iterator(from))
            if (e.is_regular_file()) fs::copy_file(e.path(), dir / e.path().filename());
    } else {
        fs::copy_file(from, dir / from.filename());
    }
    for (const auto& e : fs::directory_iterator(dir))
        fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
}

// A copy of an Access fixture in dir, to edit; returns its path.
inline std::string fixtureCopy(const TempDir& dir, const char* file) {
    copyFixture(fixturesDir() / "mdb" / file, dir.path());
    return dir / file;
}

// A copy of an Access fixture in dir with apply's damage done to its bytes; returns its
// path, and in bytes what it now holds.
inline std::string damagedCopy(const TempDir& dir, const char* file, const std::function<void(std::string&)>& apply,
                               std::string& bytes) {
    const std::string path = fixtureCopy(dir, file);
    bytes = readFile(path);
    apply(bytes);
    writeFile(path, bytes);
    return path;
}

// Runs f in a child process without the power to override file permissions (as
// "nobody" when the tests run as root) and returns its exit status (f's result), or
// -1 when the child could not drop its privileges. Paths f uses must be reachable by
// others (make the temporary folder 0755).
template <typename F>
int runUnprivileged(F f) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        ::_exit(f());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 100) return -1;
    return WEXITSTATUS(status);
}

// Thrown by the fault hook in place of a crash.
struct SimulatedCrash {
    io::WriteStep step;
};

// Installs a fault hook that "crashes" after the given step of the first write to a
// file whose name ends in suffix (every file when empty); removed on destruction.
class CrashAt {
public:
    CrashAt(io::WriteStep at, std::string suffix = "") {
        io::setFaultHookForTesting([at, suffix, fired = false](io::WriteStep s, const std::string& path) mutable {
            if (fired || s != at) return;
            if (!suffix.empty() &&
                (path.size() < suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0))
                return;
            fired = true;
            throw SimulatedCrash{s};
        });
    }
    ~CrashAt() { io::setFaultHookForTesting({}); }
};

inline constexpr io::WriteStep kAllSteps[] = {io::WriteStep::JournalWritten, io::WriteStep::JournalFlushed,
                                              io::WriteStep::DataWritten, io::WriteStep::DataFlushed,
                                              io::WriteStep::JournalRemoved};

}  // namespace morvela::testing

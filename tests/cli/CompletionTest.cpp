// SPDX-License-Identifier: MIT
// The bash completion in data/completion: run in bash against the built tool, as bash
// calls it on Tab (COMP_WORDS, COMP_CWORD, then the function), with its answers read
// back one a line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/common/Cli.h"
#include "tests/common/Fixtures.h"
#include "tests/data/edit/EditSupport.h"

namespace fs = std::filesystem;
using namespace morvela::testing;

namespace {

class Completion : public ::testing::Test {
protected:
    void SetUp() override {
        if (cliPath().empty()) GTEST_SKIP() << "MORVELA_CLI is not set (run the tests through ctest)";
        if (runShell("command -v bash").status != 0) GTEST_SKIP() << "bash is not installed";
    }

    // The completions of the last word of words (typed after the tool's name).
    static std::vector<std::string> complete(const std::vector<std::string>& words) {
        std::string script = "source " + shellQuoted((repoDir() / "data/completion/morvela-export.bash").string()) +
                             "; COMP_WORDS=(" + shellQuoted(cliPath());
        for (const auto& w : words) script += " " + shellQuoted(w);
        script += "); COMP_CWORD=" + std::to_string(words.size()) +
                  "; _morvela_export \"${COMP_WORDS[0]}\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\""
                  "; complete -p morvela-export >/dev/null && printf '%s\\n' \"${COMPREPLY[@]}\"";
        const CliRun r = runShell("timeout 20 bash -c " + shellQuoted(script) + " 2>&1");
        std::vector<std::string> out;
        for (size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
            if (end > start) out.push_back(r.out.substr(start, end - start));
        return out;
    }

    TempDir dir_;
};

using Words = std::vector<std::string>;

}  // namespace

TEST_F(Completion, OptionsAndCodePagesComeFromTheToolsHelp) {
    struct Case {
        Words typed, completions;
    };
    const std::vector<Case> cases = {
        {{"--no-"}, {"--no-link", "--no-progress"}},
        {{"--passw"}, {"--password", "--password-file"}},
        {{"--ver"}, {"--version"}},
        {{"-o", "x", "--ti"}, {"--title"}},
        {{"--codepage", "93"}, {"932", "936"}},
        {{"--codepage", "=", "125"}, {"1250", "1251", "1252", "1253", "1254", "1255", "1256", "1257", "1258"}},
        {{"--title", "--p"}, {}},           // the value of --title is free text
        {{"a.mdb", "T", "--", "--p"}, {}},  // after "--" nothing is an option
    };
    for (const auto& c : cases) EXPECT_EQ(complete(c.typed), c.completions) << c.typed.back();
    const auto all = complete({"-"});
    for (const char* o : {"-h", "--help", "-V", "--list", "--dump", "--set", "-o", "--force", "--null"})
        EXPECT_NE(std::find(all.begin(), all.end(), o), all.end()) << o;
    EXPECT_EQ(complete({"--codepage", "="}).front(), "=437") << "the cursor right after '=' keeps it";
}

TEST_F(Completion, TablesFollowADatabaseAndFilesTheRest) {
    MORVELA_REQUIRE_SHARED();
    const fs::path mdb = fixturesDir() / "mdb";
    const std::string basic = (mdb / "jet4-basic-types.mdb").string();
    const Words tables = {"Table1", "Table2", "Table3", "Table4"};
    // A folder with a table whose name needs quoting for the shell.
    copyFixture(fixturesDir() / "dbf" / "generated" / "logic.dbf", dir_.path());
    fs::rename(dir_.path() / "logic.dbf", dir_.path() / "my logic.dbf");
    fs::create_directory(dir_.path() / "sub");
    std::ofstream(dir_.path() / "notes.txt") << "x";
    const std::string passwordFile = (dir_.path() / "sub" / "password.txt").string();
    std::ofstream(passwordFile) << "password\n";
    const std::string folder = dir_.path().string();

    struct Case {
        Words typed, completions;
    };
    const std::vector<Case> cases = {
        {{basic, ""}, tables},
        {{basic, "Table"}, tables},
        {{"--dump", basic, "Table3"}, {"Table3"}},
        {{"--title", "T", basic, "-o", "x.html", "Table1"}, {"Table1"}},
        {{"--list", basic, ""}, {}},
        {{basic, "Table1", ""}, {}},
        {{"--set", basic, "Table1", "0", ""}, {}},
        {{(mdb / "jet4-password.mdb").string(), ""}, {}},
        // A hidden table is offered by its name, without the mark --list puts after it.
        {{(fixturesDir() / "ace" / "ace12-attachments.accdb").string(), "f_C"},
         {"f_C6D29A8E61514CBAB1FA6881739A7137_Data"}},
        {{"--password", "password", (mdb / "jet4-password.mdb").string(), ""}, {"Table1"}},
        {{"--password", "=", "password", (mdb / "jet4-password.mdb").string(), ""}, {"Table1"}},
        {{"--password-file", passwordFile, (mdb / "jet4-password.mdb").string(), ""}, {"Table1"}},
        // Standard input is the terminal the user types in: not read for a table name.
        {{"--password-file", "-", (mdb / "jet4-password.mdb").string(), ""}, {}},
        {{folder, ""}, {"my\\ logic"}},
        {{(dir_.path() / "my logic.dbf").string(), "my"}, {"my\\ logic"}},
        // Databases are Access files, .dbf files and folders; -o takes any file.
        {{folder + "/"}, {folder + "/my logic.dbf", folder + "/sub"}},
        {{"x.mdb", "T", "-o", folder + "/n"}, {folder + "/notes.txt"}},
    };
    for (const auto& c : cases) {
        auto got = complete(c.typed);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.completions) << c.typed.front() << " ... " << c.typed.back();
    }
    // A password file that is a pipe nobody writes to (or the terminal) is not read:
    // the Tab would wait for it for good.
    const std::string fifo = (dir_.path() / "fifo").string();
    ASSERT_EQ(runShell("mkfifo " + shellQuoted(fifo)).status, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(complete({"--password-file", fifo, (mdb / "jet4-password.mdb").string(), ""}), Words{});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the completion waited";
}

// SPDX-License-Identifier: MIT
// morvela-export --set on copies of the fixtures: the value is written (and read back by
// --dump), the refusals print the grid's messages and exit non-zero, and a refused or
// malformed command changes no byte.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>

#include "tests/common/Cli.h"
#include "tests/common/Fixtures.h"
#include "tests/data/edit/EditSupport.h"

namespace fs = std::filesystem;
using namespace morvela::testing;

namespace {


// Runs --set on copies of the fixtures and checks the result from outside, either by dumping the
// table again or by comparing the bytes of the files. The cases within one test work on the same
// copies one after another, so a later case sees what an earlier one wrote. The captured streams
// of run lie in the same folder as the copies, and the comparison made by files works only because
// runCli removes them before it returns.
class SetCli : public ::testing::Test {
protected:
    void SetUp() override {
        if (cliPath().empty()) GTEST_SKIP() << "MORVELA_CLI is not set (run the tests through ctest)";
        MORVELA_REQUIRE_SHARED();
        // people.fpt holds the memo texts of people.dbf and has to lie beside it. No test names
        // logic.dbf, but its bytes are part of what files compares.
        for (const char* f : {"people.dbf", "people.fpt", "logic.dbf"})
            copyFixture(fixturesDir() / "dbf" / "generated" / f, dir_.path());
        db_ = (dir_.path() / "people.dbf").string();
    }

    CliRun run(const std::vector<std::string>& args) const { return runCli(args, dir_.path()); }

    // The rows of --dump, one JSON array per line.
    std::vector<std::string> dumpRows() const {
        const CliRun r = run({"--dump", db_, "people"});
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method
        // returns one.
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> rows;
        size_t at = r.out.find("\"rows\":[");
        while (at != std::string::npos) {
            const size_t start = r.out.find("\n[", at);
            if (start == std::string::npos) break;
            const size_t end = r.out.find('\n', start + 1);
            rows.push_back(r.out.substr(start + 1, end - start - 1));
            // The newline that ends one row also begins the next match, so the search resumes on
            // it, not after it. In "\n[1],\n[2]" the first row is "[1]," with its comma, end is 5,
            // and the next "\n[" is found at 5. When there is no further newline, end is npos and
            // the loop stops.
            at = end;
        }
        return rows;
    }

    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> m;
        for (const auto& f : fs::directory_iterator(dir_.path())) m[f.path().filename().string()] = readFile(f.path());
        return m;
    }

    TempDir dir_;
    std::string db_;
};

}  // namespace

TEST_F(SetCli, WritesTheValueByColumnNumberOrName) {
    struct Case {
        std::vector<std::string> args;  // after DATABASE TABLE
        size_t row;
        std::string shown;  // in the --dump row
    };
    // The punctuation in the expected text pins the column: a leading "[" means the first one, a
    // closing "]" the last. The bare null differs from the quoted text "null", and a date without
    // a time is shown at midnight.
    const Case cases[] = {
        {{"0", "0", "欧阳修"}, 0, "[\"欧阳修\","},
        {{"1", "salary", "-12.5"}, 1, "\"-12.5\""},
        {{"2", "Age", "--null"}, 2, ",null,"},
        {{"0", "Birth", "2001-09-09"}, 0, "\"2001-09-09 00:00:00\""},
        {{"1", "7", "命令行写的备注"}, 1, "\"命令行写的备注\"]"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--set", db_, "people"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const auto rows = dumpRows();
        // Fatal, so that a short or empty dump is not indexed past its end.
        ASSERT_GT(rows.size(), c.row);
        EXPECT_NE(rows[c.row].find(c.shown), std::string::npos) << rows[c.row];
    }
}

TEST_F(SetCli, RefusalsPrintTheMessageAndChangeNothing) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Status 1 stands for a well-formed command that fails on the data, such as a bad value, a
    // missing row or a missing table. Status 2 stands for bad usage, and an unknown column name
    // counts as that.
    const Case cases[] = {
        {{"--set", db_, "people", "0", "Salary", "abc"}, 1, "不是有效的数字"},
        {{"--set", db_, "people", "0", "Age", "1000"}, 1, "数值太大"},
        {{"--set", db_, "people", "0", "XingMing", "一二三四五六七"}, 1, "文本太长"},
        {{"--set", db_, "people", "99", "Age", "1"}, 1, "there is no row 99"},
        {{"--set", db_, "people", "0", "NoSuchField", "1"}, 2, "no column NoSuchField (columns are named"},
        {{"--set", db_, "nosuchtable", "0", "0", "1"}, 1, "nosuchtable"},
        {{"--set", db_, "people", "0", "Age"}, 2, "usage"},
        {{"--set", db_, "people", "0", "Age", "1", "--null"}, 2, "usage"},
        {{"--set", db_, "people", "x", "Age", "1"}, 2, "ROW"},
        {{"--set", db_, "people", "0", "Age", "1", "--bogus"}, 2, "--bogus"},
    };
    const auto before = files();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const CliRun r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A plain comparison, since EXPECT_EQ would print the binary contents of the files on a
    // failure.
    EXPECT_TRUE(files() == before) << "a refused --set changed a file";
}

TEST_F(SetCli, WritesAccessFilesWithTheirPassword) {
    for (const char* f : {"jet4-password.mdb", "jet4-moved-rows.mdb"})
        copyFixture(fixturesDir() / "mdb" / f, dir_.path());
    const std::string moved = dir_ / "jet4-moved-rows.mdb", locked = dir_ / "jet4-password.mdb";

    CliRun r = run({"--set", moved, "Table1", "0", "data3", "从命令行写入"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run({"--dump", moved, "Table1"});
    EXPECT_NE(r.out.find("[\"row1col1\",\"从命令行写入\","), std::string::npos) << r.out;

    // Taken before the wrong password is tried and compared before the right one writes, so it
    // covers the refusal alone.
    const std::string before = readFile(locked);
    r = run({"--set", locked, "Table1", "0", "Data", "x", "--password", "wrong"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(readFile(locked), before);
    r = run({"--set", locked, "Table1", "1", "Data", "changed", "--password", "password"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The dump needs the password as well: writing a value leaves the file protected.
    r = run({"--dump", locked, "Table1", "--password", "password"});
    EXPECT_NE(r.out.find("\"changed\""), std::string::npos) << r.out;
}

// SPDX-License-Identifier: MIT
// What morvela-export writes to standard output: every write checked (a full disk, a
// disk that fills half-way, a closed pipe, a closed descriptor all end in status 1
// with the reason), --dump streamed yet the same bytes as the whole-table form (also
// from the parts of a table read by threads, and a page damaged half-way ending it in
// status 1), -o - and the progress bar, a device or a pipe as OUT, and --list of what
// is not there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "data/Engine.h"
#include "data/text/DumpForm.h"
#include "data/text/Utf.h"
#include "tests/common/Cli.h"
#include "tests/common/Fixtures.h"
#include "tests/data/edit/EditSupport.h"

namespace fs = std::filesystem;
using namespace morvela;
using namespace morvela::testing;

namespace {

class OutputCli : public ::testing::Test {
protected:
    void SetUp() override {
        if (cliPath().empty()) GTEST_SKIP() << "MORVELA_CLI is not set (run the tests through ctest)";
        MORVELA_REQUIRE_SHARED();
    }
    CliRun run(const std::vector<std::string>& args) const { return runCli(args, dir_.path()); }

    // The tool's command line for a shell, its arguments quoted.
    static std::string command(const std::vector<std::string>& args) {
        std::string c = shellQuoted(cliPath());
        for (const auto& a : args) c += " " + shellQuoted(a);
        return c;
    }

    static std::string dbf(const std::string& table) {
        return (fixturesDir() / "dbf" / "generated" / (table + ".dbf")).string();
    }
    static std::string mdb(const std::string& name) { return (fixturesDir() / "mdb" / (name + ".mdb")).string(); }

    TempDir dir_;
};

}  // namespace

TEST_F(OutputCli, AStandardOutputThatRefusesBytesFailsTheCommand) {
    // big5000 makes some 360 KB of JSON and of HTML: more than a pipe holds, and more
    // than the 64 KB the shrunken file size limit lets through.
    const std::vector<std::vector<std::string>> commands = {
        {"--dump", dbf("big5000"), "big5000"},
        {dbf("big5000"), "big5000", "-o", "-"},
        {"--list", mdb("jet4-basic-types")},
        {"--help"},
        {"--version"},
    };
    const std::string partial = dir_ / "partial";
    for (const auto& args : commands) {
        const std::string cmd = command(args);
        SCOPED_TRACE(cmd);
        CliRun r = runShell(cmd + " 2>&1 >/dev/full");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out;

        r = runShell(cmd + " 2>&1 >&-");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("Bad file descriptor"), std::string::npos) << r.out;
        if (args.size() < 3) continue;

        // A disk that fills while the table is written: the first blocks arrive.
        r = runShell("ulimit -f 64; trap '' XFSZ; " + cmd + " 2>&1 >" + shellQuoted(partial));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("File too large"), std::string::npos) << r.out;
        EXPECT_GT(fs::file_size(partial), 0u);

        // A reader that goes away, with SIGPIPE ignored as some shells and servers do.
        r = runShell("bash -c 'trap \"\" PIPE; " + cmd + " 2>/dev/null | head -c 1 >/dev/null; echo ${PIPESTATUS[0]}'");
        EXPECT_EQ(r.out, "1\n");
    }
}

TEST_F(OutputCli, TheDumpIsStreamedAsTheWholeTableForm) {
    struct Case {
        std::string database, table;
    };
    // Tables of several parts (big5000, Word), moved rows, memos, Null, Chinese text,
    // every value type, and RC4-encoded files, which are read by one thread.
    const std::vector<Case> cases = {
        {dbf("big5000"), "big5000"},         {dbf("people"), "people"},
        {dbf("links"), "links"},             {dbf("empty0"), "empty0"},
        {mdb("jet4-basic-types"), "Table1"}, {mdb("jet4-basic-types"), "Table3"},
        {mdb("jet4-cn-long-memo"), ""},      {mdb("jet4-cn-11564-rows"), "Word"},
        {mdb("jet4-moved-rows"), "Table1"},  {mdb("jet4-rc4-encoded"), ""},
        {mdb("jet3-rc4-encoded"), ""},       {mdb("jet3-gbk-students"), "studentinfo"},
    };
    for (auto c : cases) {
        const bool folder = c.database.ends_with(".dbf");
        auto db = DBEngine::Workspaces(0)->OpenDatabase(
            folder ? fs::path(c.database).parent_path().string() + "/" : c.database, false, true,
            folder ? "FoxPro 2.6" : "");
        if (c.table.empty()) {
            for (const auto& t : db->TableDefs())
                if (t->Name().compare(0, 4, u"MSys") != 0) c.table = text::toUtf8(t->Name());
        }
        const std::u16string name = text::fromUtf8(c.table);
        std::string expected;
        text::dumpTable(*db->OpenRecordset(name), name, expected);
        db->Close();

        const CliRun r = run({"--dump", c.database, c.table});
        EXPECT_EQ(r.status, 0) << c.table << ": " << r.err;
        EXPECT_TRUE(r.out == expected) << c.table << ": " << r.out.size() << " bytes, " << expected.size()
                                       << " expected";
    }
}

TEST_F(OutputCli, APageDamagedHalfWayEndsTheDumpWithAnError) {
    const CliRun whole = run({"--dump", mdb("jet4-cn-11564-rows"), "Word"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const fs::path copy = dir_ / "damaged.mdb";
    ASSERT_TRUE(morvela::testing::copyWithDataPageDamagedHalfWay(copy));
    const CliRun r = run({"--dump", copy.string(), "Word"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("morvela-export:"), std::string::npos) << r.err;
    EXPECT_GT(r.out.size(), 100000u) << "the parts before the damage are written";
    EXPECT_LT(r.out.size(), whole.out.size());
    EXPECT_TRUE(whole.out.starts_with(r.out)) << "in order, each row whole";
}

TEST_F(OutputCli, DashWritesTheDocumentToStandardOutput) {
    const fs::path file = dir_.path() / "links.html";
    ASSERT_EQ(run({dbf("links"), "links", "-o", file.string()}).status, 0);
    const std::string document = readFile(file);
    fs::remove(file);

    const CliRun r = runShell("cd " + shellQuoted(dir_.path().string()) + " && " +
                              command({dbf("links"), "links", "-o", "-", "--title", "Morvela"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == document) << "the same bytes as the file, and nothing else";
    EXPECT_TRUE(fs::is_empty(dir_.path())) << "no file named - or -.html";
}

TEST_F(OutputCli, TheProgressBarShowsWhenAskedAndStaysOffTheDocument) {
    const std::string links = dbf("links"), out = dir_ / "p.html";
    struct Case {
        std::vector<std::string> extra;
        bool bar;
    };
    // Three records, off a terminal: no bar unless forced; the last word counts.
    const std::vector<Case> cases = {
        {{}, false},
        {{"--progress"}, true},
        {{"--progress", "--no-progress"}, false},
        {{"--no-progress", "--progress"}, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {links, "links", "-o", out, "--force"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliRun r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("100%") != std::string::npos, c.bar) << r.err;
        EXPECT_EQ(r.out, "3 records written to " + out + "\n");
    }
    const std::string document = readFile(out);
    const CliRun r = run({links, "links", "-o", "-", "--progress"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("] 100%\n"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out == document);
}

TEST_F(OutputCli, ClosedStandardStreamsGetNoFileOfTheTools) {
    // Run with 0, 1 and 2 closed (by cron, a daemon, "<&- >&- 2>&-"), the tool's first
    // files would take those numbers, and the progress bar meant for standard error
    // would be written into the document.
    const std::string out = dir_ / "people.html";
    ASSERT_EQ(run({dbf("people"), "people", "-o", out}).status, 0);
    const std::string document = readFile(out);
    const CliRun r =
        runShell(command({dbf("people"), "people", "-o", out, "--force", "--progress"}) + " <&- >&- 2>&-; echo $?");
    EXPECT_EQ(r.out, "1\n") << "the count it could not print fails the command";
    EXPECT_TRUE(readFile(out) == document) << readFile(out).substr(0, 400);
}

TEST_F(OutputCli, OneRecordIsOneRecord) {
    const std::string out = dir_ / "one.html";
    const CliRun r = run({mdb("jet4-numeric"), "test", "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 record written to " + out + "\n");
}

TEST_F(OutputCli, ListingWhatIsNotThereIsAnError) {
    fs::create_directory(dir_.path() / "empty");
    fs::create_directory(dir_.path() / "one");
    copyFixture(fixturesDir() / "dbf" / "generated" / "logic.dbf", dir_.path() / "one");
    struct Case {
        std::string database;
        int status;
        std::string out, says;
    };
    const std::vector<Case> cases = {
        {dir_ / "one/nosuch.dbf", 1, "", "Could not find file"},
        {dir_ / "nosuch/x.dbf", 1, "", "Could not find file"},
        {dir_ / "nosuch", 1, "", "nosuch"},
        {dir_ / "nosuch.mdb", 1, "", "nosuch.mdb"},
        {dir_ / "empty", 0, "", ""},
        {dir_ / "one", 0, "logic\n", ""},
        {dir_ / "one/logic.dbf", 0, "logic\n", ""},
    };
    for (const auto& c : cases) {
        const CliRun r = run({"--list", c.database});
        EXPECT_EQ(r.status, c.status) << c.database << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.database;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.database << ": " << r.err;
    }
    // A table asked of a missing .dbf is not looked for in the folder either.
    const CliRun r = run({"--dump", dir_ / "one/nosuch.dbf", "logic"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

TEST_F(OutputCli, ADeviceOrAPipeIsWrittenUnderItsOwnName) {
    const fs::path file = dir_.path() / "links.html";
    ASSERT_EQ(run({dbf("links"), "links", "-o", file.string()}).status, 0);
    const std::string document = readFile(file);
    fs::remove(file);

    // A reader on a pipe without an extension gets the document; nothing named .html
    // appears (the reader gives up after a while should the document go elsewhere).
    const std::string dir = shellQuoted(dir_.path().string());
    const CliRun r = runShell("cd " + dir + " && mkfifo pipe && { timeout 10 cat pipe > got & } && " +
                              command({dbf("links"), "links", "-o", "pipe", "--force"}) + " && wait");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(dir_.path() / "got") == document);
    EXPECT_FALSE(fs::exists(dir_.path() / "pipe.html"));

    const CliRun null = run({dbf("links"), "links", "-o", "/dev/null", "--force"});
    EXPECT_EQ(null.status, 0) << null.err;
    EXPECT_FALSE(fs::exists("/dev/null.html"));
}

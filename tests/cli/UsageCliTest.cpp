// SPDX-License-Identifier: MIT
// morvela-export's command line itself: --help and --version, the errors of a command
// line it cannot follow (named, status 2), "--" before an operand that starts with
// "-", and the one language of its own messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/common/Cli.h"
#include "tests/common/Fixtures.h"
#include "tests/data/edit/EditSupport.h"

namespace fs = std::filesystem;
using namespace morvela::testing;

namespace {

// Checks the command line through the exit status and the two output streams. The help and refusal
// tests name databases that no test creates, so the answer has to come from the arguments alone:
// status 2 and not 1 shows that the tool refused before it tried to open anything. The last two
// tests run real commands on copied fixtures. That is why SetUp asks only for the tool, and those
// two ask for the shared fixtures themselves.
class UsageCli : public ::testing::Test {
protected:
    void SetUp() override {
        if (cliPath().empty()) GTEST_SKIP() << "MORVELA_CLI is not set (run the tests through ctest)";
    }
    CliRun run(const std::vector<std::string>& args) const { return runCli(args, dir_.path()); }
    TempDir dir_;
};

// The cast matters where char is signed: a byte such as 0xE4 would be negative there, compare
// below 0x80 and pass as ASCII.
bool ascii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

TEST_F(UsageCli, HelpAndVersionAnswerOnStandardOutput) {
    for (const char* h : {"-h", "--help"}) {
        const CliRun r = run({h});
        EXPECT_EQ(r.status, 0) << h;
        // Help that was asked for is a result and not an error, so nothing may go to standard
        // error.
        EXPECT_EQ(r.err, "") << h;
        EXPECT_EQ(r.out.rfind("Usage:\n", 0), 0u) << h;
        EXPECT_TRUE(ascii(r.out)) << "the help is in one language";
    }
    // What the help must explain, each a line or two.
    const std::string help = run({"--help"}).out;
    // Some of these texts contain a line break, such as the one between "put" and "--", so they
    // also fix where the help wraps. Rewrapping those paragraphs means changing the text here too.
    for (const char* said : {"--list",
                             "--dump",
                             "--set",
                             "--null",
                             "--password PW",
                             "--codepage N",
                             "-o OUT",
                             "\"-\" is standard output",
                             "--title TEXT",
                             "--rows N",
                             "--columns I,J,...",
                             "--header I=TEXT",
                             "--link I",
                             "--no-link I",
                             "--force",
                             "--progress",
                             "--no-progress",
                             "counted from 0",
                             "names (in any case)",
                             " 936 ",
                             " 1252",
                             "put\n\"--\" before",
                             "Exit status: 0 done, 1 failed",
                             "2 bad usage, 3 the database\npassword",
                             "a tab and\n                          \"(hidden)\"",
                             "written in UTF-8, whatever the locale",
                             "Examples:\n  morvela-export "}) {
        EXPECT_NE(help.find(said), std::string::npos) << said;
    }
    // end - start is the length of a line without its newline, so 80 characters pass and 81 fail.
    // The help was checked to be ASCII above, which makes bytes and columns the same.
    for (size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 80u) << help.substr(start, end - start);

    for (const char* v : {"-V", "--version"}) {
        const CliRun r = run({v});
        EXPECT_EQ(r.status, 0) << v;
        // The whole output is compared, so the version line must stand alone and end in one
        // newline.
        EXPECT_EQ(r.out, std::string("morvela-export ") + MORVELA_VERSION + "\n") << v;
    }
    // Wherever they stand, before any check of the rest.
    EXPECT_EQ(run({"--dump", "no.mdb", "--help"}).status, 0);
}

TEST_F(UsageCli, ACommandLineItCannotFollowIsNamedAndExits2) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // Each message has to name the offending part. For --bogus=1 that is the name before the "=".
    // Short options are not combined, so -hV is one unknown option and not -h with -V. An option
    // that exists but belongs to another command is told apart from an unknown one, and the
    // message says which command it is for.
    const std::vector<Case> cases = {
        {{}, "no database given"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"a.mdb", "T", "-o", "x", "--bogus=1"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"-hV"}, "unknown option -hV"},
        {{"a.mdb", "T", "-o", "x", "--force=yes"}, "option --force takes no value"},
        {{"a.mdb", "T", "-o"}, "option -o needs a value"},
        {{"--list", "--dump", "a.mdb"}, "--list and --dump are two commands"},
        {{"--list", "a.mdb", "--title", "x"}, "option --title is for the export, not for --list"},
        {{"a.mdb", "T", "-o", "x", "--null"}, "option --null is for --set, not for the export"},
        {{"a.mdb", "T"}, "the export takes DATABASE TABLE -o OUT"},
        {{"--dump", "a.mdb"}, "--dump takes DATABASE and TABLE"},
        {{"--list", "-dash.dbf"}, "unknown option -dash.dbf ("},
        // --codepage is a number of the table, not text for the connect string.
        {{"--list", "a.mdb", "--codepage", "abc"}, "--codepage takes one of the code pages that --help lists"},
        {{"--list", "a.mdb", "--codepage", "936;pwd=x"}, "--codepage takes one"},
        {{"--list", "a.mdb", "--codepage", "9999"}, "--codepage takes one"},
        // OUT that would be a hidden ".html" in a folder, or another file's name.
        {{"a.mdb", "T", "-o", "out/"}, "-o out/ names a folder"},
        {{"a.mdb", "T", "-o", "out/.."}, "-o out/.. names a folder"},
        {{"a.mdb", "T", "-o", "\xb1\xed.html"}, "-o: the name is not valid UTF-8"},
        // Names and values typed in a GBK terminal: not looked for, or written, as U+FFFD.
        {{"--set", "a.mdb", "T", "0", "0", "\xd5\xc5\xc8\xfd"}, "'\xd5\xc5\xc8\xfd' is not valid UTF-8; names"},
        {{"--dump", "a.mdb", "\xb1\xed"}, "is not valid UTF-8"},
        {{"a.mdb", "T", "-o", "x", "--title", "\xb1\xed"}, "the value of --title is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        const CliRun r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.says << ": " << r.err;
        // A refused command leaves standard output empty, so a program reading it does not take an
        // error for data.
        EXPECT_EQ(r.out, "") << c.says;
    }
}

TEST_F(UsageCli, OptionValuesAndOperandsThatStartWithADash) {
    MORVELA_REQUIRE_SHARED();
    copyFixture(fixturesDir() / "dbf" / "generated" / "people.dbf", dir_.path());
    // The memo file goes along because the dump and the export below read the whole table.
    copyFixture(fixturesDir() / "dbf" / "generated" / "people.fpt", dir_.path());
    const std::string db = dir_ / "people.dbf";

    // The value --x looks like an option, so it is refused, not written as text or silently
    // dropped.
    CliRun r = run({"--set", db, "people", "0", "0", "--x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown option --x"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("goes after \"--\""), std::string::npos) << "the refusal says how: " << r.err;

    r = run({"--set", db, "people", "0", "0", "--", "--x"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run({"--dump", db, "people"});
    // The "\n[" before the value ties it to the first column of a row, which is column 0 of the
    // --set above. Only the first 400 characters are shown on a failure.
    EXPECT_NE(r.out.find("\n[\"--x\","), std::string::npos) << r.out.substr(0, 400);

    // A negative number needs no "--"; a value given with "=" or after its option
    // may start with "-".
    r = run({"--set", db, "people", "1", "Age", "-5"});
    EXPECT_EQ(r.status, 0) << r.err;
    const fs::path out = dir_.path() / "t.html";
    // Tries both ways of giving a value: --title with "=", and --header followed by its value. In
    // "0=-h-" the first "=" divides the column number from the heading, so column 0 gets "-h-".
    r = run({db, "people", "-o", out.string(), "--title=-x-", "--header", "0=-h-"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string doc = readFile(out);
    // Looking into the page shows that the values reached the document, not merely that the tool
    // accepted them.
    EXPECT_NE(doc.find("<title>-x-</title>"), std::string::npos);
    EXPECT_NE(doc.find("<th>-h-</th>"), std::string::npos);
}

TEST_F(UsageCli, ItsOwnMessagesAreInOneLanguage) {
    MORVELA_REQUIRE_SHARED();
    for (const char* f : {"links.dbf", "links.fpt"}) copyFixture(fixturesDir() / "dbf" / "generated" / f, dir_.path());
    const std::string links = dir_ / "links.dbf";
    const fs::path out = dir_.path() / "links.html";
    // This export must succeed, because the first two refusals below need the page that it writes.
    ASSERT_EQ(run({links, "links", "-o", out.string()}).status, 0);
    // The same command once more, now refused because the page exists and --force is not given.
    std::vector<CliRun> refusals = {run({links, "links", "-o", out.string()})};
    // The page loses its write bits only after the refusal above, so that the next one, with
    // --force, is about a read-only page.
    fs::permissions(out, fs::perms::owner_read);
    refusals.push_back(run({links, "links", "-o", out.string(), "--force"}));
    // The folder "no" does not exist, so the page cannot be created there.
    refusals.push_back(run({links, "links", "-o", (dir_.path() / "no" / "x").string()}));
    refusals.push_back(run({"--set", links, "links", "99", "0", "x"}));
    for (const auto& r : refusals) {
        EXPECT_EQ(r.status, 1) << r.err;
        // All four messages are worded by the tool itself. Those that --set passes on from the
        // grid are in Chinese, as the other two test files expect, and would fail this check.
        EXPECT_TRUE(ascii(r.err)) << r.err;
    }
    EXPECT_NE(refusals[0].err.find("exists; give --force to replace it"), std::string::npos) << refusals[0].err;
    // The indexes follow the order in which the runs were added: 0 is the existing page, 3 the row
    // out of range. With 3 rows the valid numbers are 0 to 2, so 99 is refused.
    EXPECT_NE(refusals[3].err.find("the table has 3 rows"), std::string::npos) << refusals[3].err;
}

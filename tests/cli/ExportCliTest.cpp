// SPDX-License-Identifier: MIT
// morvela-export writing documents from the shared fixtures: the dialog's defaults,
// the options that change them, and the guards of the export command.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/Cli.h"
#include "common/Fixtures.h"

namespace fs = std::filesystem;
using morvela::testing::cliPath;
using morvela::testing::fixturesDir;
using morvela::testing::readFile;
using morvela::testing::CliRun;
using morvela::testing::runCli;

namespace {


// Runs the export command on fixture tables and checks its exit status, its two output streams and
// the HTML bytes left on disk. SetUp gives each test its own scratch folder and TearDown removes
// it, so a test may count on its output file not being there at the start. The usual path is
// run(), then the status, then readFile() with lines() and countOf() to look at single lines of
// the document. Where a later step relies on a run having worked, the status is asserted rather
// than expected, so the test stops there.
class ExportCli : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp at once, so the test body does not run and dir_ is still
        // empty when TearDown is called.
        if (cliPath().empty()) GTEST_SKIP() << "MORVELA_CLI is not set (run the tests through ctest)";
        MORVELA_REQUIRE_SHARED();
        // The process id keeps test processes running at the same time apart, and the test name
        // keeps the tests of one process apart.
        dir_ = fs::temp_directory_path() / ("morvela-cli-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // googletest calls TearDown after a skipped SetUp too; an empty dir_ means no folder was
        // made.
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    static fs::path dbf(const std::string& table) { return fixturesDir() / "dbf" / "generated" / (table + ".dbf"); }

    CliRun run(const std::vector<std::string>& args) const { return runCli(args, dir_); }

    fs::path dir_;
};

// The lines of a document, without their CR LF.
std::vector<std::string> lines(const std::string& doc) {
    // Only text ended by CR LF becomes a line: "a\r\nb" gives just "a", and a lone LF stays inside
    // its line. A check on the last line therefore also proves that the document ends with CR LF.
    std::vector<std::string> out;
    for (size_t start = 0, at; (at = doc.find("\r\n", start)) != std::string::npos; start = at + 2)
        out.push_back(doc.substr(start, at - start));
    return out;
}

// Compares whole lines, not parts of them, so markup with an extra attribute or space is not
// counted.
size_t countOf(const std::vector<std::string>& ls, const std::string& line) {
    return static_cast<size_t>(std::count(ls.begin(), ls.end(), line));
}

}  // namespace

TEST_F(ExportCli, DefaultsAreTheDialogsAndLinksFollowTheFirstRecord) {
    const fs::path out = dir_ / "links.html";
    const CliRun r = run({dbf("links").string(), "links", "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3 records written to " + out.string() + "\n");
    EXPECT_EQ(r.err, "") << "no progress bar for a small table or off a terminal";
    const auto ls = lines(readFile(out));
    // Stops the test before the fixed indexes below, up to ls[6], could run past the end.
    ASSERT_GE(ls.size(), 7u);
    EXPECT_EQ(ls[2], "<title>Morvela</title>");
    // The sentence is in GB2312 bytes. The literal is split before the 3 because a hex escape
    // takes in every hex digit after it, and \xD03 would be one escape too large for a char.
    EXPECT_EQ(ls[6],
              "<p> \xB9\xB2\xD3\xD0"
              "3\xCC\xF5\xBC\xC7\xC2\xBC!!!");
    EXPECT_EQ(countOf(ls, "<table border=1 align=center>"), 1u) << "rows per table default to the record count";
    // Url1, url2, uRL4 (no leading space in the bytes), Url6 ("http://" exactly), Url8
    // start as links; https, "http:/", blank, the memo and the number do not.
    EXPECT_EQ(countOf(ls, "<td><a href='http://www.example.com/a'>http://www.example.com/a</a></td>"), 1u);
    EXPECT_EQ(countOf(ls, "<td>https://secure.example.com/</td>"), 1u);
    EXPECT_EQ(countOf(ls, "<td><a href='http://'>http://</a></td>"), 2u);
    EXPECT_EQ(countOf(ls, "<td>http://in.a.memo.example/</td>"), 1u);
    // In a link column a value without a scheme is a relative reference and live.
    EXPECT_EQ(countOf(ls, "<td><a href='plain text'>plain text</a></td>"), 1u);
    EXPECT_EQ(countOf(ls, "<td><a href='ftp://example.com'>ftp://example.com</a></td>"), 1u);
    EXPECT_EQ(ls.back(), "</html>");
}

TEST_F(ExportCli, OptionsChooseColumnsHeadersTitleRowsAndLinks) {
    const fs::path out = dir_ / "people.html";
    const CliRun r = run({dbf("people").string(), "people", "-o", out.string(), "--columns", "1,0", "--rows", "3",
                          "--title", "R&D", "--header", "0=\xE5\xA7\x93\xE5\x90\x8D <x>", "--link", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto ls = lines(readFile(out));
    // Eight records at three per table make 3 + 3 + 2, so the short last table counts as well.
    EXPECT_EQ(countOf(ls, "<table border=1 align=center>"), 3u) << "8 live records in tables of 3";
    // The title is repeated as the caption of each table, with its & escaped.
    EXPECT_EQ(countOf(ls, "<caption>R&amp;D</caption>"), 3u);
    // One per record: in this form the header cells stand directly in the table, without a row of
    // their own, or the count would be 11.
    EXPECT_EQ(countOf(ls, "<tr>"), 8u);
    // Seven lines from <html> to the record count take indexes 0 to 6, then come the table tag at
    // 7 and the caption at 8, so the first table's headers are at 9 and 10.
    const std::vector<std::string> header = {ls[9], ls[10]};
    // The header was given in UTF-8 on the command line and comes out in GB2312, the default
    // encoding, with < and > escaped.
    EXPECT_EQ(header, (std::vector<std::string>{"<th>\xD0\xD5\xC3\xFB &lt;x&gt;</th>", "<th>Dept</th>"}))
        << "columns in field order whatever the order given";
    EXPECT_EQ(countOf(ls,
                      "<td><a href='R&amp;D &lt;dept&gt; &quot;quoted&quot;'>R&amp;D &lt;dept&gt; "
                      "&quot;quoted&quot;</a></td>"),
              1u)
        << "a value without a scheme is a relative reference, live and escaped";
}

TEST_F(ExportCli, Utf8AndHtml5AreAskedForByOption) {
    const fs::path out = dir_ / "people.html";
    ASSERT_EQ(run({dbf("people").string(), "people", "-o", out.string(), "--encoding", "UTF-8", "--html5",
                   "--header", "0=\xE5\xA7\x93\xE5\x90\x8D"})
                  .status,
              0);
    const auto ls = lines(readFile(out));
    ASSERT_GT(ls.size(), 12u);
    EXPECT_EQ(ls[0], "<!DOCTYPE html>");
    EXPECT_EQ(countOf(ls, "<meta http-equiv='Content-Type' content='text/html; charset=utf-8'>"), 1u);
    // The same six bytes as in the argument, where the default encoding would have turned them
    // into four.
    EXPECT_EQ(countOf(ls, "<th>\xE5\xA7\x93\xE5\x90\x8D</th>"), 1u) << "the header in UTF-8";
    // The default form never closes its rows, so matching counts tell the HTML5 form from it.
    EXPECT_EQ(countOf(ls, "<tr>"), countOf(ls, "</tr>"));
    EXPECT_EQ(countOf(ls, "<table border=1 align=center>"), 0u);
    // gb2312 is the default's own name: the same bytes as no option at all.
    const fs::path plain = dir_ / "plain.html", named = dir_ / "named.html";
    ASSERT_EQ(run({dbf("people").string(), "people", "-o", plain.string()}).status, 0);
    ASSERT_EQ(run({dbf("people").string(), "people", "-o", named.string(), "--encoding", "gb2312"}).status, 0);
    EXPECT_EQ(readFile(plain), readFile(named));
}

TEST_F(ExportCli, NameAndExistingFileGuards) {
    const fs::path typed = dir_ / "Out.TXT";
    const fs::path written = dir_ / "Out.TXT.html";
    ASSERT_EQ(run({dbf("links").string(), "links", "-o", typed.string()}).status, 0);
    EXPECT_TRUE(fs::exists(written)) << "the name is kept as typed, with .html appended";
    // The temporary stream is closed at the end of this statement, so "old" is on disk before the
    // next run. It marks the file: any write by a refused run would change it.
    std::ofstream(written, std::ios::binary) << "old";

    CliRun r = run({dbf("links").string(), "links", "-o", typed.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(written), "old");

    // Replaces all the permission bits, leaving the owner read access only. --force gets past an
    // existing file but not past a read-only one.
    fs::permissions(written, fs::perms::owner_read);
    r = run({dbf("links").string(), "links", "-o", typed.string(), "--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(written.string() + " is read-only"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(written), "old");

    // Write access has to come back before the forced run, which must now succeed.
    fs::permissions(written, fs::perms::owner_read | fs::perms::owner_write);
    // This time the name already ends in .html and is used as it is, with no second extension.
    r = run({dbf("links").string(), "links", "-o", written.string(), "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind from position 0 can match only at the start, so this tests how the file begins.
    EXPECT_EQ(readFile(written).rfind("<html>\r\n", 0), 0u);
}

TEST_F(ExportCli, RefusalsWriteNothing) {
    // says is a part of the expected error text, and what labels a failure with its case.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const std::string out = (dir_ / "x.html").string();
    const std::string links = dbf("links").string();
    // Status 2 marks arguments that are refused as given, status 1 a request that fails on the
    // table or the output. One bad index spoils a whole list, as in "0,10", and 2147483648 is one
    // more than the largest signed 32-bit number.
    const std::vector<Case> cases = {
        {"empty table", {dbf("empty0").string(), "empty0", "-o", out}, 1, "no records"},
        {"column out of range", {links, "links", "-o", out, "--columns", "0,10"}, 2, "no column 10"},
        {"negative column", {links, "links", "-o", out, "--link", "-1"}, 2, "no column -1"},
        {"header without text", {links, "links", "-o", out, "--header", "0"}, 2, "I=TEXT"},
        {"rows not a number", {links, "links", "-o", out, "--rows", "abc"}, 2, "decimal digits"},
        {"rows beyond 32 bits", {links, "links", "-o", out, "--rows", "2147483648"}, 2, "32-bit"},
        {"no output", {links, "links"}, 2, "-o OUT"},
        {"missing folder", {links, "links", "-o", (dir_ / "no" / "x.html").string()}, 1, "cannot create "},
        {"unknown table", {links, "nosuch", "-o", out}, 1, "error"},
        {"unknown encoding", {links, "links", "-o", out, "--encoding", "latin9"}, 2, "utf-8 or gb2312"},
    };
    // The cases share one output path, so a file left by one of them would also fail those after
    // it. EXPECT rather than ASSERT lets the remaining cases run.
    for (const auto& c : cases) {
        const CliRun r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.what;
    }
}

TEST_F(ExportCli, NoColumnGivesAnEmptyFile) {
    const fs::path out = dir_ / "none.html";
    const CliRun r = run({dbf("links").string(), "links", "-o", out.string(), "--columns", ""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(out));
    // Not even the html and head tags are written, yet the command reports success.
    EXPECT_EQ(fs::file_size(out), 0u);
}

// Runs the same command on Access databases, with the scratch folder and the skips inherited from
// ExportCli.
class ExportCliJet : public ExportCli {
protected:
    static fs::path mdb(const std::string& name) { return fixturesDir() / "mdb" / (name + ".mdb"); }
};

TEST_F(ExportCliJet, AnAccessTableBecomesTheWholeDocument) {
    const fs::path out = dir_ / "t1.htm";
    const CliRun r = run({mdb("jet4-basic-types").string(), "Table1", "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2 records written to " + out.string() + "\n") << ".htm is kept";
    // The whole default form in one piece: header cells outside any row, rows left open, each line
    // ended by CR LF. The count is split before the 2 to end the hex escape.
    const std::string expected =
        "<html>\r\n<head>\r\n<title>Morvela</title>\r\n"
        "<meta http-equiv='Content-Type' content='text/html; charset=gb2312'>\r\n</head>\r\n<body>\r\n"
        "<p> \xB9\xB2\xD3\xD0"
        "2\xCC\xF5\xBC\xC7\xC2\xBC!!!\r\n"
        "<table border=1 align=center>\r\n<caption>Morvela</caption>\r\n"
        "<th>A</th>\r\n<th>B</th>\r\n<th>C</th>\r\n<th>D</th>\r\n<th>E</th>\r\n<th>F</th>\r\n<th>G</th>\r\n<th>H</"
        "th>\r\n"
        "<th>I</th>\r\n"
        "<tr>\r\n<td>abcdefg</td>\r\n<td>hijklmnop</td>\r\n<td>2</td>\r\n<td>222</td>\r\n<td>333333333</td>\r\n"
        "<td>444.555</td>\r\n<td>1974-09-21</td>\r\n<td>3.5</td>\r\n<td>True</td>\r\n"
        "<tr>\r\n<td>a</td>\r\n<td>b</td>\r\n<td>0</td>\r\n<td>0</td>\r\n<td>0</td>\r\n"
        "<td>0</td>\r\n<td>1981-12-12</td>\r\n<td>0</td>\r\n<td>False</td>\r\n"
        "</table>\r\n</body>\r\n</html>\r\n";
    // Compares the raw bytes, because lines() would drop anything after the last CR LF.
    EXPECT_EQ(readFile(out), expected);
}

TEST_F(ExportCliJet, APasswordIsAskedForAndNothingIsWrittenWithoutIt) {
    const fs::path out = dir_ / "p.html";
    // This run has to come first: the check that no file exists means nothing once the run with
    // the password has written it.
    CliRun r = run({mdb("jet4-password").string(), "Table1", "-o", out.string()});
    // A missing password has a status of its own, apart from 1 for failures and 2 for bad usage.
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_FALSE(fs::exists(out));
    r = run({mdb("jet4-password").string(), "Table1", "-o", out.string(), "--password", "password"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3 records written to " + out.string() + "\n");
}

TEST_F(ExportCli, ColumnsMayBeNamedInAnyCase) {
    // The same request is made twice, once by column numbers and once by names, and the two files
    // must match byte for byte.
    const fs::path byNumber = dir_ / "n.html", byName = dir_ / "m.html";
    CliRun r = run({dbf("people").string(), "people", "-o", byNumber.string(), "--columns", "1,0", "--header",
                    "1=D", "--link", "1", "--no-link", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Column 1 is spelled dept, DEPT and Dept, and column 0 appears both as a number and as
    // xingming, so names and numbers may be mixed.
    r = run({dbf("people").string(), "people", "-o", byName.string(), "--columns", "dept,0", "--header", "DEPT=D",
             "--link", "Dept", "--no-link", "xingming"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(byName), readFile(byNumber));
    // An unknown name is bad usage like a number out of range, and the message says which option
    // held it.
    r = run({dbf("people").string(), "people", "-o", (dir_ / "x.html").string(), "--link", "nosuch"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--link: no column nosuch"), std::string::npos) << r.err;
}

// SPDX-License-Identifier: MIT
// morvela-export on ACE files: an encrypted file exports with its password and refuses
// a wrong one with status 3; complex, calculated and BigInt cells appear in the
// document as the grid shows them; attachments dump with their files' digests; --list
// marks the hidden tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/Cli.h"
#include "common/Fixtures.h"

namespace fs = std::filesystem;
using morvela::testing::cliPath;
using morvela::testing::CliRun;
using morvela::testing::fixturesDir;
using morvela::testing::readFile;
using morvela::testing::runCli;

namespace {

// Runs the export tool on ACE fixtures and checks its exit status, its output streams and the
// documents it writes. Each test gets its own temporary directory, which SetUp creates once the
// tool and the fixtures are known to be there and TearDown removes with everything in it. Tests
// that need a document go through exported(), which expects success and returns the HTML; the
// others call run() and inspect the result themselves.
class AceExportCli : public ::testing::Test {
protected:
    void SetUp() override {
        if (cliPath().empty()) GTEST_SKIP() << "MORVELA_CLI is not set (run the tests through ctest)";
        MORVELA_REQUIRE_SHARED();
        if (!fs::is_directory(fixturesDir() / "ace")) GTEST_SKIP() << "no ACE fixtures";
        // The process id and the test name together keep tests that run at the same time out of
        // each other's directories.
        dir_ = fs::temp_directory_path() / ("morvela-ace-cli-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // TearDown also runs after SetUp has skipped, and dir_ is then still empty.
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    static std::string ace(const std::string& name) { return (fixturesDir() / "ace" / (name + ".accdb")).string(); }
    CliRun run(const std::vector<std::string>& args) const { return runCli(args, dir_); }
    // The counter gives each export its own file (1.html, then 2.html), so a second call in one
    // test cannot read the first document. An empty password leaves the option out altogether.
    std::string exported(const std::string& db, const std::string& table, const std::string& password = "") {
        const std::string out = (dir_ / (std::to_string(++exports_) + ".html")).string();
        std::vector<std::string> args{db, table, "-o", out};
        if (!password.empty()) args.insert(args.end(), {"--password", password});
        const CliRun r = run(args);
        // An ASSERT would not compile here, since it returns without a value from a function that
        // must return a string. After a failed export the read below therefore still runs.
        EXPECT_EQ(r.status, 0) << r.err;
        return readFile(out);
    }

    fs::path dir_;
    int exports_ = 0;
};

TEST_F(AceExportCli, EncryptedFileExportsWithItsPassword) {
    const std::string html = exported(ace("ace14-office-agile-dao"), "CryptoFixture", "password");
    EXPECT_NE(html.find("<td>sentinel-Access-crypto</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td>123.45</td>"), std::string::npos);
    // The wrong password differs from the right one only in its capital P, so this also shows that
    // case counts. The capital lets the last check look for the typed password while a message may
    // still use the ordinary word "password".
    const CliRun wrong = run({ace("ace14-office-agile-dao"), "CryptoFixture", "-o", (dir_ / "w.html").string(),
                              "--password", "Password"});
    EXPECT_EQ(wrong.status, 3) << wrong.err;
    // A refused password must leave no output file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(dir_ / "w.html"));
    EXPECT_EQ(wrong.err.find("Password"), std::string::npos) << "the password is not shown: " << wrong.err;
}

TEST_F(AceExportCli, NewColumnKindsShowAsTheGridShowsThem) {
    const std::string complex = exported(ace("ace12-complex-columns"), "Table1");
    // A cell with several values is one table cell, its values joined by a comma and a space;
    // attachments appear the same way by their file names.
    EXPECT_NE(complex.find("<td>value1, value2, value3, value4</td>"), std::string::npos) << complex;
    EXPECT_NE(complex.find("<td>test_data.txt, test_data2.txt</td>"), std::string::npos);
    EXPECT_NE(complex.find("<td>row3-memo-again</td>"), std::string::npos);  // the newest version
    // The calculated results checked are a text, a number with four decimals and a truth value,
    // which is written as a word.
    const std::string calculated = exported(ace("ace14-calculated"), "Table1");
    EXPECT_NE(calculated.find("<td>Wayne, Bruce</td>"), std::string::npos) << calculated;
    EXPECT_NE(calculated.find("<td>83333.3333</td>"), std::string::npos);
    EXPECT_NE(calculated.find("<td>True</td>"), std::string::npos);
    const std::string bigint = exported(ace("ace16-bigint"), "Table");
    EXPECT_NE(bigint.find("<td>42</td>"), std::string::npos) << bigint;
}

// The tool links neither zlib nor libcrypto: the attachment is inflated and hashed by
// the libraries loaded for it. The digest is that of the file's text, "Attachment 1".
TEST_F(AceExportCli, AttachmentsAreDumpedWithTheSizeAndDigestOfTheirFiles) {
    const CliRun r = run({"--dump", ace("ace12-attachments"), "Table1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The size is that of the inflated content: "Attachment 1" is ten letters, a space and a
    // digit, so 12 bytes.
    EXPECT_NE(r.out.find("[2,\"1 Attachment\",[{\"name\":\"attachment1.txt\",\"type\":\"txt\",\"size\":12,"
                         "\"sha256\":\"bc8197a7b88040521daeedd483efbbf14a699b7c301a32374d383f7650934367\"}]]"),
              std::string::npos)
        << r.out;
}

TEST_F(AceExportCli, ListMarksHiddenTables) {
    const CliRun r = run({"--list", ace("ace12-attachments")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole output is compared, so the order of the tables, the tab before the mark and the
    // unmarked line for Table1 are all fixed by this test.
    EXPECT_EQ(r.out,
              "f_C6D29A8E61514CBAB1FA6881739A7137_Data\t(hidden)\nf_F42896D510474144890B9076E2CD27D9_Field1\t(hidden)\n"
              "Table1\n");
}

}  // namespace

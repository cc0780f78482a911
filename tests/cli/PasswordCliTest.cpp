// SPDX-License-Identifier: MIT
// The database password from each of its sources: --password, the first line of
// --password-file (a file or standard input) and MORVELA_PASSWORD, with a wrong one
// from any of them refused as wrong (status 3), an unreadable file as a failure
// (status 1) and two options at once as bad usage (status 2).
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/common/Cli.h"
#include "tests/common/Fixtures.h"
#include "tests/data/edit/EditSupport.h"

namespace fs = std::filesystem;
using namespace morvela::testing;

namespace {

class PasswordCli : public ::testing::Test {
protected:
    void SetUp() override {
        if (cliPath().empty()) GTEST_SKIP() << "MORVELA_CLI is not set (run the tests through ctest)";
    }
    TempDir dir_;
};

}  // namespace

TEST_F(PasswordCli, EachSourceOpensTheFileOrIsRefused) {
    MORVELA_REQUIRE_SHARED();
    const std::string db = (fixturesDir() / "mdb" / "jet4-password.mdb").string();
    const auto file = [this](const char* name, const std::string& bytes) {
        const fs::path p = dir_.path() / name;
        writeFile(p, bytes);
        return p.string();
    };
    const std::string right = file("right.txt", "password\n"), windows = file("windows.txt", "password\r\n"),
                      bare = file("bare.txt", "password"), twoLines = file("two.txt", "password\nsecond\n"),
                      wrong = file("wrong.txt", "Password\n"), secondRight = file("second.txt", "x\npassword\n"),
                      spaced = file("spaced.txt", "password \n"), missing = (dir_.path() / "missing.txt").string();
    struct Case {
        const char* what;
        std::vector<std::string> options, environment;
        std::string input;
        int status;
    };
    const std::vector<Case> cases = {
        {"--password", {"--password", "password"}, {}, "", 0},
        {"a file", {"--password-file", right}, {}, "", 0},
        {"a file with a Windows line end", {"--password-file", windows}, {}, "", 0},
        {"a file without a line end", {"--password-file", bare}, {}, "", 0},
        {"a file's first line only", {"--password-file", twoLines}, {}, "", 0},
        {"standard input", {"--password-file", "-"}, {}, "password\nmore\n", 0},
        {"the environment", {}, {"MORVELA_PASSWORD=password"}, "", 0},
        {"an option before the environment", {"--password-file", right}, {"MORVELA_PASSWORD=wrong"}, "", 0},
        {"none", {}, {}, "", 3},
        {"a wrong --password", {"--password", "Password"}, {}, "", 3},
        {"a wrong file", {"--password-file", wrong}, {}, "", 3},
        {"a file's second line", {"--password-file", secondRight}, {}, "", 3},
        {"a file's spaces, kept", {"--password-file", spaced}, {}, "", 3},
        {"a wrong standard input", {"--password-file", "-"}, {}, "Password\n", 3},
        {"an empty standard input", {"--password-file", "-"}, {}, "", 3},
        {"a wrong environment", {}, {"MORVELA_PASSWORD=Password"}, "", 3},
        {"a missing file", {"--password-file", missing}, {}, "", 1},
        {"a folder", {"--password-file", dir_.path().string()}, {}, "", 1},
        {"both options", {"--password", "password", "--password-file", right}, {}, "", 2},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--list"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(db);
        const CliRun r = runCli(args, dir_.path(), c.environment, c.input);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, c.status == 0 ? "Table1\n" : "") << c.what;
        if (c.status != 0) {
            EXPECT_NE(r.err.find("morvela-export: "), std::string::npos) << c.what;
        }
        EXPECT_EQ(r.err.find("Password\n"), std::string::npos) << c.what << ": the password is not shown";
    }
    // The messages name what went wrong.
    CliRun r = runCli({"--list", "--password-file", missing, db}, dir_.path());
    EXPECT_NE(r.err.find("cannot read the password file '" + missing + "': No such file or directory"),
              std::string::npos)
        << r.err;
    r = runCli({"--dump", "--password", "x", "--password-file", right, db, "Table1"}, dir_.path());
    EXPECT_NE(r.err.find("--password and --password-file"), std::string::npos) << r.err;
    // A first line that never ends is refused, not waited for.
    r = runCli({"--list", "--password-file", "/dev/zero", db}, dir_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("longer than"), std::string::npos) << r.err;
}

TEST_F(PasswordCli, HelpWarnsOfThePasswordOnTheCommandLine) {
    const std::string help = runCli({"--help"}, dir_.path()).out;
    for (const char* said : {"--password PW", "other users", "--password-file FILE", "standard input", "MORVELA_PASSWORD"})
        EXPECT_NE(help.find(said), std::string::npos) << said;
}

// SPDX-License-Identifier: MIT
// The database password from each of its sources: --password, the first line of
// --password-file (a file or standard input) and MORVELA_PASSWORD, with a wrong one
// from any of them refused as wrong (status 3), an unreadable file as a failure
// (status 1) and two options at once as bad usage (status 2).
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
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

// The tool run on a terminal of its own (a pseudo-terminal), as a person runs it.
class OnTerminal {
public:
    explicit OnTerminal(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"env", "-u", "MORVELA_PASSWORD", cliPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            std::vector<char*> c;
            for (auto& a : argv) c.push_back(a.data());
            c.push_back(nullptr);
            ::execvp(c[0], c.data());
            ::_exit(127);
        }
    }
    ~OnTerminal() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    bool started() const { return pid_ > 0; }
    // Reads what the screen shows until it holds what, the tool ends, or 20 s pass.
    bool waitFor(const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (screen_.find(what) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !readSome()) return false;
        }
        return true;
    }
    void type(const std::string& keys) { EXPECT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
    void signal(int s) { ::kill(pid_, s); }
    // The exit status (128 + the signal that ended it), once it has ended.
    int finish() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (readSome()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the tool did not end";
                ::kill(pid_, SIGKILL);
            }
        }
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status_;
    }
    const std::string& screen() const { return screen_; }
    // Whether the terminal echoes what is typed (its modes, read on the master side).
    bool echoes() const {
        termios t{};
        return ::tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }

private:
    bool readSome() {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) return ::waitpid(pid_, nullptr, WNOHANG) == 0;
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return false;  // EIO: the tool and its terminal are gone
        screen_.append(buf, static_cast<size_t>(n));
        return true;
    }
    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string screen_;
};

}  // namespace

TEST_F(PasswordCli, APasswordTypedAtTheTerminalIsAskedForAndNotShown) {
    MORVELA_REQUIRE_SHARED();
    const std::string db = (fixturesDir() / "mdb" / "jet4-password.mdb").string();
    {
        OnTerminal t({"--list", "--password-file", "-", db});
        ASSERT_TRUE(t.started());
        EXPECT_TRUE(t.waitFor("Password: ")) << t.screen();
        t.type("password\n");
        EXPECT_EQ(t.finish(), 0) << t.screen();
        EXPECT_NE(t.screen().find("Table1"), std::string::npos) << t.screen();
        EXPECT_EQ(t.screen().find("password"), std::string::npos) << "echoed: " << t.screen();
        EXPECT_TRUE(t.echoes()) << "the terminal's echo is back";
    }
    {
        // Ended while asking (Ctrl-C, a kill): the echo is back, and the signal ends it.
        OnTerminal t({"--list", "--password-file", "/dev/tty", db});
        ASSERT_TRUE(t.started());
        EXPECT_TRUE(t.waitFor("Password: ")) << t.screen();
        t.type("pass");
        t.signal(SIGTERM);
        EXPECT_EQ(t.finish(), 128 + SIGTERM) << t.screen();
        EXPECT_EQ(t.screen().find("pass"), std::string::npos) << t.screen();
        EXPECT_TRUE(t.echoes()) << "the terminal was left without echo";
    }
}

TEST_F(PasswordCli, APasswordOnTheCommandLineLeavesTheProcessList) {
    MORVELA_REQUIRE_SHARED();
    // A dump into a pipe that nobody reads yet keeps the tool running after it read its
    // arguments; meanwhile its command line is read as ps reads it (until it is the
    // tool's without the password, or for 10 s: the shell's and env's come first).
    const std::string big = (fixturesDir() / "dbf" / "generated" / "big5000.dbf").string();
    std::string cli = shellQuoted(cliPath());
    for (const char* a : {"--dump", "--password=sekrit-one", "--password", "sekrit-two", "--"})
        cli += std::string(" ") + a;
    cli += " " + shellQuoted(big) + " big5000";
    const CliRun r =
        runShell("cd " + shellQuoted(dir_.path().string()) + " && mkfifo out && { env -u MORVELA_PASSWORD " + cli +
                 " >out 2>/dev/null & pid=$!; exec 3<out; i=0; "
                 "until grep -qa -e --password= /proc/$pid/cmdline && ! grep -qa sekrit /proc/$pid/cmdline || "
                 "[ $i -ge 200 ]; do sleep 0.05; i=$((i+1)); done; tr '\\0' ' ' </proc/$pid/cmdline; echo; cat <&3 "
                 ">/dev/null; wait $pid; "
                 "echo \"status $?\"; }");
    EXPECT_EQ(r.out.find("sekrit"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--password= "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nstatus 0\n"), std::string::npos) << "the password's options still work: " << r.out;
}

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
        if (c.status == 3) {
            EXPECT_NE(r.err.find("give it with --password-file FILE (\"-\" to type it)"), std::string::npos)
                << c.what << ": says how: " << r.err;
        }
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

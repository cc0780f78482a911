// SPDX-License-Identifier: MIT
// morvela-export keeps the user's files as the windows do: an export that fails on a
// full disk or is interrupted leaves the old page and no temporary file, and a file
// without any write permission bit is read-only for the export and for --set, also
// when run as root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "tests/common/Cli.h"
#include "tests/common/Fixtures.h"

namespace fs = std::filesystem;
using namespace morvela::testing;

namespace {

// Runs the built command-line tool as a child process against a page that already stands in the
// out folder, then compares that whole folder with what it should hold. The captured streams go to
// a separate scratch folder, so any extra name in out is something the export left there. Tests
// that need only the result use run, which waits for the tool to end. The two interruption tests
// spawn the tool themselves, because they need its process id to send SIGINT while it is still
// writing.
const std::string kOldPage = "<html>the page the user had</html>\r\n";

class ReplaceCli : public ::testing::Test {
protected:
    void SetUp() override {
        if (cliPath().empty()) GTEST_SKIP() << "MORVELA_CLI is not set (run the tests through ctest)";
        MORVELA_REQUIRE_SHARED();
        // The process id and the test name keep tests that run at the same time out of each
        // other's folders.
        dir_ = fs::temp_directory_path() / ("morvela-replace-cli-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "out");
        scratch_ = dir_ / "scratch";
        fs::create_directories(scratch_);
    }
    void TearDown() override {
        // The unmount has to come first, since a mount point cannot be removed while something is
        // mounted on it. MNT_DETACH lets it succeed even if a file there is still open.
        if (mounted_) ::umount2((dir_ / "out").c_str(), MNT_DETACH);
        // GoogleTest calls TearDown even after SetUp has skipped, and dir_ is then still empty.
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    CliRun run(const std::vector<std::string>& args) const { return runCli(args, scratch_); }
    static fs::path dbf(const std::string& table) { return fixturesDir() / "dbf" / "generated" / (table + ".dbf"); }

    // A table whose export takes long enough to be interrupted half-way (the shared generator's).
    static bool makeSlowTable(const fs::path& table) {
        // Both paths are quoted because std::system hands the line to a shell. Without python3 or
        // the script the status is not 0, and the callers skip instead of failing.
        const std::string make = "python3 " + shellQuoted((sharedDir() / "tools" / "make-big-dbf.py").string()) + " " +
                                 shellQuoted(table.string()) + " --rows 60000 --no-memo >/dev/null 2>&1";
        return std::system(make.c_str()) == 0;
    }

    // Keyed by name, so one comparison covers names and bytes and does not depend on the order in
    // which the folder is listed, which is unspecified.
    std::map<std::string, std::string> outFiles() const {
        std::map<std::string, std::string> m;
        for (const auto& e : fs::directory_iterator(dir_ / "out")) m[e.path().filename().string()] = readFile(e.path());
        return m;
    }

    fs::path dir_, scratch_;
    bool mounted_ = false;
};

}  // namespace

TEST_F(ReplaceCli, AFullDiskLeavesTheOldPageAndNoTemporaryFile) {
    // big5000's page is about 540 KB: it cannot fit on a 64 KB disk.
    if (::mount("tmpfs", (dir_ / "out").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    // Set only after the mount has succeeded, so that TearDown unmounts nothing else.
    mounted_ = true;
    const fs::path page = dir_ / "out" / "big.html";
    // The stream is a temporary and closes at the end of the statement, so the page is complete
    // before the tool starts.
    std::ofstream(page, std::ios::binary) << kOldPage;
    // Without --force the tool would refuse the existing page, and the disk would never fill up.
    const CliRun r = run({dbf("big5000").string(), "big5000", "-o", page.string(), "--force"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("failed"), std::string::npos) << r.err;
    // This is the system's own text for ENOSPC: the message must carry the cause, not just say
    // that the export failed.
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    // Comparing the whole folder catches a leftover under whatever name it has, as well as a
    // truncated page.
    EXPECT_EQ(outFiles(), (std::map<std::string, std::string>{{"big.html", kOldPage}}));
}

TEST_F(ReplaceCli, AReplacedPageLeavesNothingElseBehind) {
    const fs::path page = dir_ / "out" / "links.html";
    std::ofstream(page, std::ios::binary) << kOldPage;
    const CliRun r = run({dbf("links").string(), "links", "-o", page.string(), "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto files = outFiles();
    // Fatal, because the next line dereferences begin().
    ASSERT_EQ(files.size(), 1u);
    // rfind from position 0 is a prefix test. kOldPage has "the" right after "<html>", so it
    // cannot match, and a match shows that the page was replaced.
    EXPECT_EQ(files.begin()->second.rfind("<html>\r\n<head>\r\n", 0), 0u);
}

TEST_F(ReplaceCli, AFileWithoutWriteBitsIsReadOnlyForTheExportAndForSet) {
    const fs::path table = dir_ / "people.dbf";
    fs::copy_file(dbf("people"), table);
    fs::copy_file(fixturesDir() / "dbf" / "generated" / "people.fpt", dir_ / "people.fpt");
    // fs::permissions replaces the mode by default, so this set takes the write bit from owner,
    // group and others alike.
    const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(table, readOnly);
    const std::string before = readFile(table);
    CliRun r = run({"--set", table.string(), "people", "0", "Age", "33"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("文件只读,不能修改"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(table), before);
    // The memo file on its own: a memo value is not written into it.
    fs::permissions(table, fs::perms::owner_write, fs::perm_options::add);
    fs::permissions(dir_ / "people.fpt", readOnly);
    const std::string memoBefore = readFile(dir_ / "people.fpt");
    // Column 7 is the memo column, so this value belongs in people.fpt, not in the record itself.
    r = run({"--set", table.string(), "people", "1", "7", "a new, longer note that needs a block of its own"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("文件只读,不能修改"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir_ / "people.fpt"), memoBefore);
    // A .dbf record refers to its memo by block, so the table must be unchanged too: a new
    // reference without its text would lose the old note.
    EXPECT_EQ(readFile(table), before);

    const fs::path page = dir_ / "out" / "page.html";
    std::ofstream(page, std::ios::binary) << kOldPage;
    // Renaming over a read-only file is allowed when its folder is writable, so this refusal
    // depends on a look at the file's mode. --force covers an existing page, not a read-only one.
    fs::permissions(page, readOnly);
    r = run({dbf("people").string(), "people", "-o", page.string(), "--force"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("is read-only"), std::string::npos) << r.err;
    EXPECT_EQ(outFiles(), (std::map<std::string, std::string>{{"page.html", kOldPage}}));
}

TEST_F(ReplaceCli, AnInterruptedExportLeavesTheOldPage) {
    // A table whose export takes long enough to be interrupted half-way.
    const fs::path table = dir_ / "slow.dbf";
    if (!makeSlowTable(table)) GTEST_SKIP() << "python3 cannot run the table generator here";
    const fs::path page = dir_ / "out" / "slow.html";
    std::ofstream(page, std::ios::binary) << kOldPage;

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    const std::string errPath = (scratch_ / "err.txt").string();
    posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // argv holds pointers into these strings, so they must stay alive and unchanged until
    // posix_spawn has returned.
    const std::string cli = cliPath(), db = table.string(), out = page.string();
    std::vector<char*> argv = {const_cast<char*>(cli.c_str()),
                               const_cast<char*>(db.c_str()),
                               const_cast<char*>("slow"),
                               const_cast<char*>("-o"),
                               const_cast<char*>(out.c_str()),
                               const_cast<char*>("--force"),
                               nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, cli.c_str(), &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    // Once the temporary file is there the document is being written.
    bool writing = false;
    // The old page counts as one file, so a second name means the temporary file has appeared. The
    // wait ends after 2000 rounds of 2 ms, about 4 seconds plus the listing time.
    for (int i = 0; i < 2000 && !writing; ++i) {
        writing = outFiles().size() > 1;
        if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(child, SIGINT);
    int status = 0;
    // The child is reaped before any skip, so it cannot still be writing when TearDown removes the
    // folder. Until then its process id stays reserved, which keeps the kill above harmless if it
    // had already ended.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (!writing) GTEST_SKIP() << "the export ended before it could be interrupted";
    ASSERT_TRUE(WIFEXITED(status)) << "the signal ended the program instead of cancelling the export";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(readFile(errPath).find("interrupted"), std::string::npos) << readFile(errPath);
    EXPECT_EQ(outFiles(), (std::map<std::string, std::string>{{"slow.html", kOldPage}}));
}

// Interrupted while writing to standard output or a pipe, the export says that what the
// reader got is incomplete: those bytes cannot be taken back, unlike a file's.
TEST_F(ReplaceCli, AnInterruptedExportToAStreamSaysItIsIncomplete) {
    const fs::path table = dir_ / "slow.dbf";
    if (!makeSlowTable(table)) GTEST_SKIP() << "python3 cannot run the table generator here";
    const fs::path fifo = dir_ / "out" / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The first round writes to the inherited standard output, the second to a pipe that the tool
    // opens by name.
    for (const std::string& out : {std::string("-"), fifo.string()}) {
        SCOPED_TRACE(out);
        int pipeFds[2] = {-1, -1};
        int readEnd = -1;
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        if (out == "-") {
            ASSERT_EQ(::pipe(pipeFds), 0);
            readEnd = pipeFds[0];
            posix_spawn_file_actions_adddup2(&files, pipeFds[1], 1);
            // The child must not keep a read end of its own pipe, or it would count as a reader
            // itself.
            posix_spawn_file_actions_addclose(&files, pipeFds[0]);
        } else {
            // A blocking open of a fifo would wait here for a writer that is not started yet. The
            // flag is cleared again so that the reads below wait for data.
            readEnd = ::open(out.c_str(), O_RDONLY | O_NONBLOCK);  // a reader before the writer comes
            ASSERT_GE(readEnd, 0);
            ::fcntl(readEnd, F_SETFL, ::fcntl(readEnd, F_GETFL) & ~O_NONBLOCK);
            posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        }
        const std::string errPath = (scratch_ / "err.txt").string();
        // Both rounds use the same file, and O_TRUNC drops the messages of the first.
        posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string cli = cliPath(), db = table.string();
        std::vector<char*> argv = {const_cast<char*>(cli.c_str()), const_cast<char*>(db.c_str()),
                                   const_cast<char*>("slow"),      const_cast<char*>("-o"),
                                   const_cast<char*>(out.c_str()), const_cast<char*>("--force"),
                                   nullptr};
        pid_t child = -1;
        ASSERT_EQ(::posix_spawn(&child, cli.c_str(), &files, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&files);
        // While this process holds a write end, the read loop below would never see the end of the
        // stream.
        if (pipeFds[1] >= 0) ::close(pipeFds[1]);
        // The first bytes have come: the document is under way, and waits for its reader.
        char buffer[65536];
        // A fifo reads as 0 bytes until its writer has opened it, so 0 is tried again here and
        // does not mean the end.
        ssize_t first = 0;
        while (first == 0 || (first < 0 && errno == EINTR)) first = ::read(readEnd, buffer, sizeof buffer);
        ::kill(child, SIGINT);
        size_t total = static_cast<size_t>(std::max<ssize_t>(first, 0));
        // The stream is drained before waitpid: a tool blocked on a full pipe could not exit, and
        // both processes would wait for each other.
        for (ssize_t n; (n = ::read(readEnd, buffer, sizeof buffer)) != 0;)
            if (n > 0) total += static_cast<size_t>(n);
        ::close(readEnd);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const std::string err = readFile(errPath);
        if (WEXITSTATUS(status) == 0) GTEST_SKIP() << "the export ended before it could be interrupted";
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_GT(total, 0u);
        EXPECT_NE(err.find("interrupted; the document sent to "), std::string::npos) << err;
        EXPECT_NE(err.find(" is incomplete"), std::string::npos) << err;
        // Part of the document has reached the reader, so the message must not claim that nothing
        // was written.
        EXPECT_EQ(err.find("not written"), std::string::npos) << err;
    }
}

// SPDX-License-Identifier: MIT
// The careful-write layer: a write stopped after any step and then recovered leaves the
// old bytes or the new ones in full; torn journals are recognised; read-only and locked
// files are refused with the user's messages and left as they were.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "data/EngineError.h"
#include "data/io/JournaledWrite.h"
#include "tests/data/edit/EditSupport.h"

using namespace morvela;
using namespace morvela::testing;
namespace fs = std::filesystem;

namespace {

const std::string kOld = std::string(4096, 'a') + std::string(4096, 'b');

// Overwrites part of both halves and appends: the new contents.
std::string newContents() {
    std::string s = kOld;
    s.replace(10, 5, "HELLO");
    s.replace(5000, 3, "XYZ");
    return s + "TAIL";
}

void stageChanges(io::JournaledWrite& w) {
    const std::string a = "HELLO", b = "XYZ", c = "TAIL";
    w.write(10, std::span(reinterpret_cast<const uint8_t*>(a.data()), a.size()));
    w.write(5000, std::span(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
    w.write(kOld.size(), std::span(reinterpret_cast<const uint8_t*>(c.data()), c.size()));
}

// The old contents in dir/t.dat, and a write of the changes stopped after step at.
std::string stoppedWrite(const TempDir& dir, io::WriteStep at) {
    const std::string path = dir / "t.dat";
    writeFile(path, kOld);
    CrashAt crash(at);
    io::JournaledWrite w(path);
    stageChanges(w);
    EXPECT_THROW(w.commit(), SimulatedCrash);
    return path;
}

// Another program, in a child process: body does its part and calls stop(ok) where it
// waits for the test, which then finds it there with stopped() and lets it go on with finish().
class OtherProgram {
public:
    using Stop = std::function<void(bool ok)>;
    explicit OtherProgram(const std::function<void(const Stop& stop)>& body) {
        if (::pipe(ready_) != 0 || ::pipe(done_) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready_[0]);
            ::close(done_[1]);
            try {
                body([this](bool ok) {
                    char c = ok ? 'y' : 'n';
                    (void)!::write(ready_[1], &c, 1);
                    (void)!::read(done_[0], &c, 1);
                });
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        // Only the child writes ready and reads done: its end of them ends both.
        ::close(ready_[1]);
        ::close(done_[0]);
    }
    ~OtherProgram() {
        if (child_ > 0 && !finished_) finish();
        if (child_ >= 0) {
            ::close(ready_[0]);
            ::close(done_[1]);
        }
    }
    // Whether it reached its stop and said ok there.
    bool stopped() {
        char ok = 0;
        return child_ > 0 && ::read(ready_[0], &ok, 1) == 1 && ok == 'y';
    }
    // Lets it go on; true when it then ended well.
    bool finish() {
        finished_ = true;
        (void)!::write(done_[1], "x", 1);
        int status = 0;
        return ::waitpid(child_, &status, 0) == child_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    int ready_[2] = {-1, -1}, done_[2] = {-1, -1};
    pid_t child_ = -1;
    bool finished_ = false;
};

}  // namespace

TEST(JournaledWrite, CommitWritesEveryRegionAndRemovesTheJournal) {
    TempDir dir;
    const std::string path = dir / "t.dat";
    writeFile(path, kOld);
    {
        io::JournaledWrite w(path);
        stageChanges(w);
        w.commit();
    }
    EXPECT_EQ(readFile(path), newContents());
    EXPECT_FALSE(fs::exists(io::journalPath(path)));
    EXPECT_FALSE(io::recoverJournal(path));
}

TEST(JournaledWrite, DestroyedWithoutCommitChangesNothing) {
    TempDir dir;
    const std::string path = dir / "t.dat";
    writeFile(path, kOld);
    {
        io::JournaledWrite w(path);
        stageChanges(w);
    }
    EXPECT_EQ(readFile(path), kOld);
    EXPECT_FALSE(fs::exists(io::journalPath(path)));
}

TEST(JournaledWrite, CrashAfterEveryStepRecoversToOldOrNewInFull) {
    for (const io::WriteStep at : kAllSteps) {
        SCOPED_TRACE(io::writeStepName(at));
        TempDir dir;
        const std::string path = stoppedWrite(dir, at);
        const bool journalLeft = fs::exists(io::journalPath(path));
        EXPECT_EQ(journalLeft, at != io::WriteStep::JournalRemoved);
        EXPECT_EQ(io::recoverJournal(path), journalLeft);
        EXPECT_FALSE(fs::exists(io::journalPath(path)));
        EXPECT_EQ(readFile(path), at == io::WriteStep::JournalRemoved ? newContents() : kOld);
    }
}

TEST(JournaledWrite, DataWriteTornByACrashIsUndone) {
    TempDir dir;
    const std::string path = stoppedWrite(dir, io::WriteStep::JournalFlushed);
    // Half of the new bytes reached the disk before the "power went out".
    std::string torn = kOld;
    torn.replace(10, 3, "HEL");
    writeFile(path, torn + "TA");
    EXPECT_TRUE(io::recoverJournal(path));
    EXPECT_EQ(readFile(path), kOld);
}

TEST(JournaledWrite, TornOrDamagedJournalIsRemovedAndTheFileLeftAlone) {
    TempDir dir;
    const std::string path = stoppedWrite(dir, io::WriteStep::JournalFlushed);
    const std::string journal = readFile(io::journalPath(path));
    ASSERT_GT(journal.size(), 40u);
    // Every prefix of the journal is a journal cut short while being written; a flipped
    // byte anywhere fails the checksum.
    std::vector<std::string> damaged;
    for (size_t n = 0; n < journal.size(); n += (n < 64 ? 1 : 97)) damaged.push_back(journal.substr(0, n));
    for (size_t i = 8; i < journal.size() - 8; i += 331) {
        std::string j = journal;
        j[i] = static_cast<char>(j[i] ^ 0x01);
        damaged.push_back(j);
    }
    for (const auto& j : damaged) {
        SCOPED_TRACE(j.size());
        writeFile(io::journalPath(path), j);
        EXPECT_FALSE(io::recoverJournal(path));
        EXPECT_FALSE(fs::exists(io::journalPath(path)));
        EXPECT_EQ(readFile(path), kOld);
    }
}

TEST(JournaledWrite, JournalNotOursIsKeptAndRefused) {
    TempDir dir;
    const std::string path = dir / "t.dat";
    writeFile(path, kOld);
    writeFile(io::journalPath(path), "SQLite format 3 and more bytes");
    try {
        io::recoverJournal(path);
        FAIL() << "expected an error";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.number(), err::CannotOpen);
    }
    EXPECT_TRUE(fs::exists(io::journalPath(path)));
    EXPECT_EQ(readFile(path), kOld);
}

TEST(JournaledWrite, JournalThatDoesNotFitTheFileIsRefused) {
    // A complete journal for a longer file: applying it would grow the file.
    TempDir dir;
    const std::string path = stoppedWrite(dir, io::WriteStep::JournalFlushed);
    writeFile(path, "short");
    EXPECT_THROW(io::recoverJournal(path), EngineError);
    EXPECT_EQ(readFile(path), "short");
}

TEST(JournaledWrite, ReadOnlyFileIsRefusedWithTheUsersMessage) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                                    fs::perms::group_read | fs::perms::group_exec);
    const std::string path = dir / "t.dat";
    writeFile(path, kOld);
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // A torn journal beside a read-only file: the file was not touched, so it reads as is.
    writeFile(io::journalPath(path), "MVJRN");
    const int status = runUnprivileged([&] {
        if (io::isWritable(path)) return 1;
        try {
            io::JournaledWrite w(path);
            return 2;
        } catch (const EngineError& e) {
            if (e.number() != err::NotUpdatable || std::string(e.what()) != "文件只读,不能修改") return 3;
        }
        try {
            if (io::recoverJournal(path)) return 4;
        } catch (const EngineError&) {
            return 5;
        }
        return 0;
    });
    if (status < 0) GTEST_SKIP() << "cannot run a child without privileges here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(path), kOld);
}

TEST(JournaledWrite, FolderThatCannotHoldTheJournalRefusesTheWrite) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                                    fs::perms::group_read | fs::perms::group_exec);
    const std::string path = dir / "t.dat";
    writeFile(path, kOld);
    fs::permissions(path, fs::perms::all);
    const int status = runUnprivileged([&] {
        try {
            io::JournaledWrite w(path);
            stageChanges(w);
            w.commit();
            return 1;
        } catch (const EngineError& e) {
            return e.number() == err::NotUpdatable ? 0 : 2;
        }
    });
    if (status < 0) GTEST_SKIP() << "cannot run a child without privileges here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(path), kOld);
    EXPECT_FALSE(fs::exists(io::journalPath(path)));
}

TEST(JournaledWrite, FileLockedByAnotherProgramIsNotWritten) {
    TempDir dir;
    const std::string path = dir / "t.dat";
    writeFile(path, kOld);
    // Another program: holds a read lock on part of the file until told to stop.
    OtherProgram other([&](const OtherProgram::Stop& stop) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        struct flock fl {};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 100;
        fl.l_len = 10;
        stop(fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0);
    });
    ASSERT_TRUE(other.stopped());
    try {
        io::JournaledWrite w(path);
        FAIL() << "expected an error";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.number(), err::Locked);
        EXPECT_STREQ(e.what(), "文件正被其他程序使用,不能修改");
    }
    EXPECT_TRUE(other.finish());
    EXPECT_EQ(readFile(path), kOld);
    EXPECT_FALSE(fs::exists(io::journalPath(path)));
    // Once the other program lets go, the write goes through.
    io::JournaledWrite w(path);
    stageChanges(w);
    w.commit();
    EXPECT_EQ(readFile(path), newContents());
}

TEST(JournaledWrite, Crc32MatchesTheStandardCheckValue) {
    const std::string s = "123456789";
    EXPECT_EQ(io::crc32(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size())), 0xCBF43926u);
}

TEST(JournaledWrite, JournalLargerThanAnyWriteOfTheFileIsLeftAndRefused) {
    // A journal of ours made huge (a sparse 2 GB file), and a huge file that is not ours:
    // neither is read whole, the open fails at once, and both stay for the user.
    struct Case {
        const char* name;
        bool ours;
        int error;
    };
    for (const Case c : {Case{"ours, grown", true, err::Corrupt}, Case{"not ours", false, err::CannotOpen}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = c.ours ? stoppedWrite(dir, io::WriteStep::JournalFlushed) : dir / "t.dat";
        if (!c.ours) {
            writeFile(path, kOld);
            writeFile(io::journalPath(path), "not a journal of this program");
        }
        const off_t huge = off_t{1} << 31;
        ASSERT_EQ(::truncate(io::journalPath(path).c_str(), huge), 0);
        try {
            io::recoverJournal(path);
            FAIL() << "expected an error";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.number(), c.error);
            EXPECT_NE(std::string(e.what()).find(io::journalPath(path)), std::string::npos) << e.what();
        }
        EXPECT_THROW(io::JournaledWrite{path}, EngineError);
        EXPECT_EQ(fs::file_size(io::journalPath(path)), static_cast<uintmax_t>(huge));
        EXPECT_EQ(readFile(path), kOld);
    }
}

TEST(JournaledWrite, WriteThatGrowsTheFileAndCoversBytesTwiceJournalsEachByteOnce) {
    TempDir dir;
    const std::string path = dir / "t.dat";
    writeFile(path, kOld);
    {
        CrashAt crash(io::WriteStep::DataWritten);
        io::JournaledWrite w(path);
        const std::string a(3000, 'x'), b(3000, 'y'), tail(5 * kOld.size(), 'z');
        for (const auto& [at, s] :
             {std::pair<uint64_t, const std::string&>{100, a}, {1000, b}, {2000, a}, {kOld.size() - 10, tail}})
            w.write(at, std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
        EXPECT_THROW(w.commit(), SimulatedCrash);
    }
    // 100..5000 and 8182..8192 of the old bytes, under two region headers.
    EXPECT_EQ(fs::file_size(io::journalPath(path)), 24u + 2 * 12 + 4900 + 10 + 12);
    EXPECT_GT(fs::file_size(path), 5 * kOld.size());
    EXPECT_TRUE(io::recoverJournal(path));
    EXPECT_EQ(readFile(path), kOld);
}

TEST(JournaledWrite, JournalThatIsNoRegularFileIsRefusedWithoutWaiting) {
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "folder");
        TempDir dir;
        const std::string path = dir / "t.dat";
        writeFile(path, kOld);
        const std::string jpath = io::journalPath(path);
        if (fifo)
            ASSERT_EQ(::mkfifo(jpath.c_str(), 0600), 0);
        else
            fs::create_directory(jpath);
        ::alarm(20);  // an open that waits for a writer ends the test instead of hanging it
        try {
            io::recoverJournal(path);
            FAIL() << "expected an error";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.number(), err::CannotOpen);
        }
        EXPECT_THROW(io::JournaledWrite{path}, EngineError);
        ::alarm(0);
        EXPECT_TRUE(fs::exists(jpath));
        EXPECT_EQ(readFile(path), kOld);
    }
}

TEST(JournaledWrite, ReaderOfAFileAnotherProgramIsWritingIsToldSo) {
    TempDir dir;
    const std::string path = dir / "t.dat";
    writeFile(path, kOld);
    // Another program: stops in the middle of its write, journal on disk, until told to go on.
    OtherProgram other([&](const OtherProgram::Stop& stop) {
        io::setFaultHookForTesting([&](io::WriteStep step, const std::string&) {
            if (step == io::WriteStep::JournalFlushed) stop(true);
        });
        io::JournaledWrite w(path);
        stageChanges(w);
        w.commit();
    });
    ASSERT_TRUE(other.stopped());
    ASSERT_TRUE(fs::exists(io::journalPath(path)));
    try {
        io::recoverJournal(path);
        FAIL() << "expected an error";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.number(), err::Locked);
        EXPECT_EQ(std::string(e.what()), "文件正被其他程序写入,请等它写完后再打开: " + path);
    }
    EXPECT_TRUE(other.finish());
    EXPECT_EQ(readFile(path), newContents());
    EXPECT_FALSE(io::recoverJournal(path));
}

// SPDX-License-Identifier: MIT
// The output file replaces a page only with a finished document: a crash or an error
// at every step of finishing, a full disk (a small tmpfs where one can be mounted, the
// fault hook otherwise), discarding, and names that are devices or pipes.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>

#include "common/Fixtures.h"
#include "data/text/Utf.h"
#include "export/MakeTable.h"
#include "export/MemoryTable.h"
#include "export/OutputFile.h"
#include "ui/ScriptedDialogs.h"

using namespace morvela;
using namespace morvela::exporting;
using morvela::testing::readFile;
namespace fs = std::filesystem;

namespace {

const std::string kOldPage = "<html>the page the user had</html>\r\n";

class ReplaceFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("morvela-replace-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        target_ = (dir_ / "page.html").string();
    }
    void TearDown() override {
        setOutputFaultHookForTesting({});
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
        fs::remove_all(dir_);
    }

    // Every entry of the folder with its bytes: the whole state a crash would leave.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> m;
        for (const auto& e : fs::directory_iterator(dir_)) m[e.path().filename().string()] = readFile(e.path());
        return m;
    }
    void writeOld() const { std::ofstream(target_, std::ios::binary) << kOldPage; }

    // A small tmpfs over the folder, so that it fills up; false where mounting is not allowed.
    bool mountSmallDisk(const char* size) {
        const std::string options = std::string("size=") + size;
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) return false;
        mounted_ = true;
        return true;
    }

    // The ok button's road over a table whose document is about 1.3 MB, through maketable
    // answered Yes.
    std::optional<WriteResult> exportLargeTable() {
        std::vector<std::vector<Value>> rows;
        for (int i = 0; i < 20000; ++i)
            rows.push_back({Value(int32_t{i}), Value(std::u16string(40, static_cast<char16_t>(u'a' + i % 26)))});
        auto rs = morvela::testing::memoryRecordset({{u"Id", DataType::Long}, {u"Text", DataType::Text, 50}}, rows);
        dialogs_.answerQuestion(ui::Answer::Yes);
        auto out = maketable(text::fromUtf8(target_), dialogs_);
        if (!out) return std::nullopt;
        const TableSettings settings = loadTableSettings(*rs, 20000);
        return writeAndClose(settings, *rs, 20000, *out, dialogs_, {}, &cause_);
    }

    fs::path dir_;
    std::string target_;
    bool mounted_ = false;
    ui::ScriptedDialogs dialogs_;
    std::string cause_;
};

// Three blocks and a bit: Writing is reached both while the document grows and in close.
std::string writeDocumentOf(OutputFile& out) {
    std::string expected;
    const std::string line(1000, 'x');
    for (int i = 0; i < 3200; ++i) {
        out.appendBytes(line + "\r\n");
        expected += line + "\r\n";
    }
    return expected;
}

}  // namespace

TEST_F(ReplaceFile, ACrashOrAnErrorAtEveryStepLeavesTheOldPageOrTheWholeDocument) {
    struct Case {
        OutputStep step;
        int reached;  // the how-many-th time the step is reached
        bool renamed;
    };
    const Case cases[] = {
        {OutputStep::Writing, 1, false},
        {OutputStep::Writing, 4, false},  // the last block, written by close
        {OutputStep::Flushed, 1, false},
        {OutputStep::Renamed, 1, true},
    };
    for (const bool hadOld : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(static_cast<int>(c.step)) + "/" + std::to_string(c.reached) +
                         (hadOld ? " over an old page" : " new name"));
            fs::remove_all(dir_);
            fs::create_directories(dir_);
            if (hadOld) writeOld();
            std::map<std::string, std::string> atCrash;
            int seen = 0;
            setOutputFaultHookForTesting([&](OutputStep step, const std::string& path) {
                EXPECT_EQ(path, target_);
                if (step != c.step || ++seen != c.reached) return;
                atCrash = files();
                throw std::system_error(EIO, std::generic_category(), path);
            });
            std::string doc;
            {
                OutputFile out;
                out.open(target_);
                EXPECT_THROW(
                    {
                        doc = writeDocumentOf(out);
                        out.close();
                    },
                    std::system_error);
            }
            setOutputFaultHookForTesting({});
            ASSERT_EQ(seen, c.reached);

            // What a crash at that moment leaves on disk.
            if (c.renamed) {
                EXPECT_EQ(atCrash, (std::map<std::string, std::string>{{"page.html", doc}}));
            } else {
                EXPECT_EQ(atCrash.count("page.html"), hadOld ? 1u : 0u);
                if (hadOld) {
                    EXPECT_EQ(atCrash["page.html"], kOldPage);
                }
                ASSERT_EQ(atCrash.size(), hadOld ? 2u : 1u) << "one temporary file beside it";
                const std::string temp = std::prev(atCrash.end())->first == "page.html"
                                             ? atCrash.begin()->first
                                             : std::prev(atCrash.end())->first;
                EXPECT_EQ(temp.rfind(".page.html.", 0), 0u) << temp;
                EXPECT_TRUE(temp.ends_with(".tmp")) << temp;
            }
            // What the error leaves once it is reported: no temporary file.
            std::map<std::string, std::string> expected;
            if (c.renamed)
                expected["page.html"] = doc;
            else if (hadOld)
                expected["page.html"] = kOldPage;
            EXPECT_EQ(files(), expected);
        }
    }
}

TEST_F(ReplaceFile, AFinishedDocumentTakesTheNameWithTheUsualPermissions) {
    const mode_t mask = ::umask(022);
    writeOld();
    OutputFile out;
    out.open(target_);
    EXPECT_EQ(readFile(target_), kOldPage) << "the old page stays while the document is written";
    const std::string doc = writeDocumentOf(out);
    EXPECT_EQ(readFile(target_), kOldPage);
    out.close();
    ::umask(mask);
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"page.html", doc}}));
    struct stat st {};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "as a file created under the umask, not a private temporary one";
    EXPECT_TRUE(out.temporaryPath().empty());
    out.close();    // twice is harmless
    out.discard();  // and a finished document is not discarded
    EXPECT_EQ(readFile(target_), doc);
}

// A page kept private, or another user's page written by root, is replaced by one with
// the same permissions, owner and group, whatever the umask.
TEST_F(ReplaceFile, AReplacedPageKeepsItsPermissionsAndOwner) {
    const mode_t mask = ::umask(022);
    const bool root = ::geteuid() == 0;
    for (const mode_t mode : {0600, 0640, 0664}) {
        writeOld();
        ASSERT_EQ(::chmod(target_.c_str(), mode), 0);
        if (root) {
            ASSERT_EQ(::chown(target_.c_str(), 65534, 65534), 0);
        }
        OutputFile out;
        out.open(target_);
        const std::string doc = writeDocumentOf(out);
        out.close();
        struct stat st {};
        ASSERT_EQ(::stat(target_.c_str(), &st), 0);
        EXPECT_EQ(readFile(target_), doc);
        EXPECT_EQ(st.st_mode & 0777, mode);
        if (root) {
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(st.st_gid, 65534u);
        }
        fs::remove(target_);
    }
    ::umask(mask);
}

// A name that is a symbolic link (relative, into another folder, in a chain, or to a
// page not there yet) has the page it leads to replaced; the link stays as it was, and
// no temporary file is left in either folder. A loop of links is refused.
TEST_F(ReplaceFile, ALinkHasThePageItLeadsToReplacedAndStaysALink) {
    fs::create_directories(dir_ / "site");
    const fs::path real = dir_ / "site" / "real.html";
    const std::vector<std::pair<std::string, std::string>> links = {
        {"link.html", "site/real.html"}, {"chain.html", "link.html"}, {"absolute.html", real.string()}};
    for (const auto& [name, to] : links) {
        std::ofstream(real, std::ios::binary) << kOldPage;
        fs::create_symlink(to, dir_ / name);
        OutputFile out;
        out.open((dir_ / name).string());
        const std::string doc = writeDocumentOf(out);
        out.close();
        EXPECT_EQ(readFile(real), doc) << name;
        for (const auto& [other, target] : links) {
            if (!fs::is_symlink(dir_ / other)) continue;
            EXPECT_EQ(fs::read_symlink(dir_ / other), target) << name << ": " << other << " stays a link";
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "site"), fs::directory_iterator()), 1) << name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 4);

    fs::create_symlink("site/new.html", dir_ / "dangling.html");
    OutputFile out;
    out.open((dir_ / "dangling.html").string());
    const std::string doc = writeDocumentOf(out);
    out.close();
    EXPECT_EQ(readFile(dir_ / "site" / "new.html"), doc);
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.html"));

    fs::create_symlink("loop2.html", dir_ / "loop1.html");
    fs::create_symlink("loop1.html", dir_ / "loop2.html");
    try {
        OutputFile loop;
        loop.open((dir_ / "loop1.html").string());
        FAIL() << "a loop of links was opened";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::too_many_symbolic_link_levels);
    }
}

TEST_F(ReplaceFile, AnUnfinishedDocumentIsDiscardedAndTheOldPageStays) {
    writeOld();
    {
        OutputFile out;
        out.open(target_);
        writeDocumentOf(out);
        out.discard();
        out.discard();
    }
    {
        OutputFile out;  // dropped without close, as on an exception
        out.open(target_);
        writeDocumentOf(out);
    }
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"page.html", kOldPage}}));
}

TEST_F(ReplaceFile, AFullDiskLeavesTheOldPage) {
    if (!mountSmallDisk("64k")) GTEST_SKIP() << "cannot mount a tmpfs here (needs root); the fault hook test covers it";
    writeOld();
    const auto result = exportLargeTable();
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(dialogs_.messages(), std::vector<std::u16string>{kWriteFailed});
    EXPECT_NE(cause_.find("No space left on device"), std::string::npos) << cause_;
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"page.html", kOldPage}}));
}

// The record-count line written last: into the room left for it, or, one digit longer
// or shorter, with the rest copied behind it into a second temporary file. A failure
// there (a full disk, a refused write) leaves the old page and no temporary file.
TEST_F(ReplaceFile, AHeadPlacedLastGoesFirstAndItsFailureLeavesTheOldPage) {
    const std::string room = "<p>12</p>\r\n";
    for (const std::string head : {"<p>12</p>\r\n", "<p>1</p>\r\n", "<p>123</p>\r\n"}) {
        for (const bool fails : {false, true}) {
            SCOPED_TRACE(head + (fails ? " failing" : ""));
            fs::remove_all(dir_);
            fs::create_directories(dir_);
            writeOld();
            bool placing = false;
            int writing = 0;
            // In the room: one Writing step; moved: one more once the copy exists.
            const int last = head.size() == room.size() ? 1 : 2;
            setOutputFaultHookForTesting([&](OutputStep step, const std::string& path) {
                if (fails && placing && step == OutputStep::Writing && ++writing == last)
                    throw std::system_error(ENOSPC, std::generic_category(), path);
            });
            std::string body;
            {
                OutputFile out;
                out.open(target_);
                ASSERT_TRUE(out.canPlaceHeadLater());
                out.leaveRoomForHead(room.size());
                EXPECT_FALSE(out.canPlaceHeadLater());
                body = writeDocumentOf(out);
                placing = true;
                if (fails) {
                    EXPECT_THROW(out.placeHead(head), std::system_error);
                } else {
                    out.placeHead(head);
                    out.close();
                }
            }
            setOutputFaultHookForTesting({});
            EXPECT_EQ(files(), (std::map<std::string, std::string>{{"page.html", fails ? kOldPage : head + body}}));
        }
    }
    // Not placed at all: never a document with zeros for a head.
    {
        OutputFile out;
        out.open(target_);
        out.leaveRoomForHead(room.size());
        writeDocumentOf(out);
        EXPECT_THROW(out.close(), std::logic_error);
    }
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"page.html", kOldPage}}));
}

TEST_F(ReplaceFile, ADiskTooFullForTheMovedCopyLeavesTheOldPage) {
    if (!mountSmallDisk("6m")) GTEST_SKIP() << "cannot mount a tmpfs here (needs root); the fault hook test covers it";
    writeOld();
    {
        OutputFile out;
        out.open(target_);
        out.leaveRoomForHead(4);
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 4; ++i) out.appendBytes(block);  // fits once, not twice
        EXPECT_THROW(out.placeHead("<p>1234</p>"), std::system_error);
    }
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"page.html", kOldPage}}));
}

TEST_F(ReplaceFile, AWriteRefusedByTheSystemLeavesTheOldPage) {
    writeOld();
    int writes = 0;
    setOutputFaultHookForTesting([&writes](OutputStep step, const std::string& path) {
        if (step == OutputStep::Writing && ++writes == 2)
            throw std::system_error(ENOSPC, std::generic_category(), path);
    });
    const auto result = exportLargeTable();
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(dialogs_.messages(), std::vector<std::u16string>{kWriteFailed});
    EXPECT_NE(cause_.find("No space left on device"), std::string::npos) << cause_;
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"page.html", kOldPage}}));
}

TEST_F(ReplaceFile, DevicesAndPipesAreWrittenWhereTheyAre) {
    {
        OutputFile out;
        out.open("/dev/null");
        writeDocumentOf(out);
        out.close();
        struct stat st {};
        ASSERT_EQ(::stat("/dev/null", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "a device is never renamed over";
    }
    const std::string fifo = (dir_ / "pipe.html").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    OutputFile out;
    try {
        out.open(fifo);
        FAIL() << "a pipe without a reader was opened";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_device_or_address) << "it fails at once instead of waiting";
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

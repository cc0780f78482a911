// SPDX-License-Identifier: MIT
// The output file: blocks larger than the buffer, and discarding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/Fixtures.h"
#include "export/OutputFile.h"

using namespace morvela;
using namespace morvela::exporting;
namespace fs = std::filesystem;

namespace {
std::string tempPath(const char* name) {
    return (fs::temp_directory_path() / ("morvela-out-" + std::to_string(::getpid()) + "-" + name)).string();
}
}  // namespace

TEST(OutputFile, DocumentsLargerThanABlockArriveWhole) {
    const std::string path = tempPath("blocks");
    std::string line(1000, 'a');
    std::string expected;
    {
        OutputFile out;
        out.open(path);
        for (int i = 0; i < 3000; ++i) {
            line[0] = static_cast<char>('a' + i % 26);
            out.appendBytes(line + "\r\n");
            expected += line + "\r\n";
        }
        // A block larger than the buffer goes to the system at once, in its place.
        const std::string large((3 << 20) + 7, 'z');
        out.appendBytes(large);
        expected += large;
        EXPECT_EQ(out.bytesWritten(), static_cast<int64_t>(expected.size()));
        out.close();
    }
    EXPECT_EQ(morvela::testing::readFile(path), expected);
    fs::remove(path);
}

// Tens of megabytes: the writeback of what was written is started on a thread of its
// own while the writer goes on; the document is whole when finished, and one discarded
// halfway (the same object reused) leaves the old file as it was.
TEST(OutputFile, LargeDocumentsWrittenBackAsTheyGoArriveWholeOrNotAtAll) {
    const std::string path = tempPath("writeback");
    std::ofstream(path, std::ios::binary) << "old bytes\r\n";
    std::string piece((1 << 20) + 13, 'x');
    OutputFile out;
    out.open(path);
    for (int i = 0; i < 20; ++i) out.appendBytes(piece);
    out.discard();
    EXPECT_EQ(morvela::testing::readFile(path), "old bytes\r\n");

    std::string expected;
    out.open(path);
    for (int i = 0; i < 30; ++i) {
        piece[static_cast<size_t>(i) * 997] = static_cast<char>('a' + i % 26);
        out.appendBytes(piece);
        expected += piece;
        out.appendBytes("<tr>\r\n");  // small ones pass the buffer between
        expected += "<tr>\r\n";
    }
    out.close();
    EXPECT_EQ(morvela::testing::readFile(path), expected);
    fs::remove(path);
}

TEST(OutputFile, DiscardRemovesTheFileAndIsSafeTwice) {
    const std::string path = tempPath("discard");
    OutputFile out;
    out.open(path);
    out.appendBytes("half\r\n");
    out.discard();
    EXPECT_FALSE(out.isOpen());
    EXPECT_FALSE(fs::exists(path));
    out.discard();
    out.close();
}

TEST(OutputFile, OpeningAFolderFailsWithTheSystemReason) {
    OutputFile out;
    try {
        out.open(fs::temp_directory_path().string());
        FAIL() << "a folder opened as the output file";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::is_a_directory);
    }
    EXPECT_FALSE(out.isOpen());
}

// SPDX-License-Identifier: MIT
// The output file: blocks larger than the buffer, and discarding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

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

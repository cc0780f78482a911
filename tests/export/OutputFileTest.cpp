// The output file: 936 bytes with references for what 936 cannot hold, blocks larger
// than the buffer, and discarding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/Fixtures.h"
#include "data/text/CodePage.h"
#include "export/OutputFile.h"

using namespace morvela;
using namespace morvela::exporting;
namespace fs = std::filesystem;

namespace {
std::string tempPath(const char* name) {
    return (fs::temp_directory_path() / ("morvela-out-" + std::to_string(::getpid()) + "-" + name)).string();
}
}  // namespace

TEST(OutputFile, EncodesAndEscapesInOnePass) {
    std::string probe;
    if (!text::Cp936Encoder::encode(u'中', probe)) GTEST_SKIP() << "the code page 936 tables are not in the engine yet";
    const std::string path = tempPath("encode");
    OutputFile out;
    out.open(path);
    out.appendAscii("<td>");
    out.appendEscaped(u"中<&>\"'€\U0001F600x\r\n");
    out.append(u"<b>");
    out.endLine();
    out.close();
    // 中 D6 D0, the euro sign 0x80 as Windows has it, the emoji as one reference.
    EXPECT_EQ(morvela::testing::readFile(path), "<td>\xD6\xD0&lt;&amp;&gt;&quot;&#39;\x80&#128512;x\r\n<b>\r\n");
    fs::remove(path);
}

TEST(OutputFile, DocumentsLargerThanABlockArriveWhole) {
    const std::string path = tempPath("blocks");
    std::u16string line(1000, u'a');
    std::string expected;
    {
        OutputFile out;
        out.open(path);
        for (int i = 0; i < 3000; ++i) {
            line[0] = static_cast<char16_t>(u'a' + i % 26);
            out.appendEscaped(line);
            out.endLine();
            expected += std::string(1, static_cast<char>('a' + i % 26)) + std::string(999, 'a') + "\r\n";
        }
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
    out.writeLine(u"half");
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

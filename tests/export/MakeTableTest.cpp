// SPDX-License-Identifier: MIT
// The export command's steps without a window: the name rules, the guards and the
// save dialog, and maketable's handling of an existing, read-only or uncreatable file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/Fixtures.h"
#include "data/text/Utf.h"
#include "export/MakeTable.h"
#include "export/MemoryTable.h"
#include "ui/ScriptedDialogs.h"

using namespace morvela;
using namespace morvela::exporting;
using Kind = ui::ScriptedDialogs::Kind;
namespace fs = std::filesystem;

// Checks the path from a chosen name to an open output file. Wherever the user would be asked, the
// test queues the answers in a ScriptedDialogs, runs the step, and compares the returned value
// with the prompts recorded. A refusal comes back as nullopt from chooseExportFile and as nullptr
// from maketable, and the prompt list shows how far the step got before it stopped. The maketable
// tests also read the file back, since a refusal must leave its old bytes in place.
TEST(ExportFileName, LowerCasesTheFileNameAndCompletesTheExtension) {
    // Only a final .htm or .html after the last slash counts, in either case: b.htm.bak still
    // gains .html, and /Dir.HTM/File becomes /Dir.HTM/file.html with the folder's spelling
    // untouched.
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {u"/srv/Reports/Out.HTM", u"/srv/Reports/out.htm"},
        {u"/a/b.html", u"/a/b.html"},
        {u"/a/B.Html", u"/a/b.html"},
        {u"/a/b.txt", u"/a/b.txt.html"},
        {u"/a/b", u"/a/b.html"},
        {u"/a/b.shtml", u"/a/b.shtml.html"},
        {u"/a/b.htm.bak", u"/a/b.htm.bak.html"},
        {u"/Dir.HTM/File", u"/Dir.HTM/file.html"},
        {u"/数据/报表ÄΩЖ.TXT", u"/数据/报表äωж.txt.html"},
    };
    for (const auto& [chosen, fn] : cases) EXPECT_EQ(text::toUtf8(exportFileName(chosen)), text::toUtf8(fn));
    // Typed on the command line: only the extension.
    EXPECT_EQ(completeHtmlExtension(u"/A/Out.TXT"), u"/A/Out.TXT.html");
    EXPECT_EQ(completeHtmlExtension(u"/A/Out.HTM"), u"/A/Out.HTM");
}

// The count is passed separately from the recordset, so one stored record is enough to try both
// sides of the limit: 1000 goes straight to the save dialog, 1001 asks first.
TEST(ChooseExportFile, GuardsQuestionAndSaveDialog) {
    auto rs = morvela::testing::memoryRecordset({{u"Id", DataType::Long}}, {{Value(int32_t{1})}});
    ui::CommonDialog comm1;
    // A leftover filter, and further down a leftover file name, show that the save step replaces
    // both in the shared CommonDialog instead of offering them again.
    comm1.Filter = u"*.mdb";
    {
        ui::ScriptedDialogs d;
        // The count of 5 is acceptable here, so only the null recordset can cause the refusal; the
        // next two calls reverse the roles.
        EXPECT_EQ(chooseExportFile(nullptr, 5, d, comm1), std::nullopt);
        EXPECT_EQ(chooseExportFile(rs, 0, d, comm1), std::nullopt);
        EXPECT_EQ(chooseExportFile(rs, -1, d, comm1), std::nullopt);
        EXPECT_TRUE(d.prompts().empty()) << "the guards end silently";
    }
    {
        ui::ScriptedDialogs d;
        comm1.FileName = u"/left/over.html";
        d.chooseFile(u"/tmp/Reports/Out.TXT");
        EXPECT_EQ(chooseExportFile(rs, 1000, d, comm1), u"/tmp/Reports/out.txt.html");
        ASSERT_EQ(d.prompts().size(), 1u) << "1000 records ask nothing";
        EXPECT_EQ(d.prompts()[0].kind, Kind::Save);
        EXPECT_EQ(d.prompts()[0].text, u"保存HTML文件");
        EXPECT_EQ(d.prompts()[0].caption, kSaveFilter) << "web pages are listed, not the open command's databases";
        EXPECT_EQ(d.prompts()[0].fileName, u"") << "the dialog starts with no name";
    }
    for (const auto answer : {ui::Answer::No, ui::Answer::Cancel}) {
        ui::ScriptedDialogs d;
        d.answerQuestion(answer);
        EXPECT_EQ(chooseExportFile(rs, 1001, d, comm1), std::nullopt);
        ASSERT_EQ(d.prompts().size(), 1u) << "no save dialog after No or Cancel";
        EXPECT_EQ(d.prompts()[0].text, u"共有1001条记录,您确信要生成HTML文件");
        EXPECT_EQ(d.prompts()[0].caption, ui::kAppTitle);
    }
    {
        ui::ScriptedDialogs d;
        d.answerQuestion(ui::Answer::Yes);
        d.cancelFile();
        EXPECT_EQ(chooseExportFile(rs, 5000, d, comm1), std::nullopt);
        // The question and the save dialog both count as prompts, while messages() stays empty
        // because neither is a plain message.
        EXPECT_EQ(d.prompts().size(), 2u);
        EXPECT_TRUE(d.messages().empty()) << "cancelling the save dialog shows nothing";
    }
}

class MakeTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time out of each
        // other's folders.
        dir_ = fs::temp_directory_path() / ("morvela-maketable-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        fn_ = text::fromUtf8((dir_ / "out.html").string());
    }
    void TearDown() override {
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    // The temporary stream closes at the end of the statement, so the bytes are on disk before
    // maketable looks at the file.
    void existing(const std::string& content) { std::ofstream(text::toUtf8(fn_), std::ios::binary) << content; }
    std::string content() const { return morvela::testing::readFile(text::toUtf8(fn_)); }

    fs::path dir_;
    std::u16string fn_;
    ui::ScriptedDialogs d_;
};

TEST_F(MakeTableTest, ANewFileIsCreatedWithoutAQuestion) {
    auto out = maketable(fn_, d_);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->isOpen());
    EXPECT_TRUE(d_.prompts().empty());
    out->close();
    EXPECT_EQ(content(), "");
}

TEST_F(MakeTableTest, AnExistingFileIsReplacedOnlyOnYes) {
    for (const auto answer : {ui::Answer::No, ui::Answer::Cancel}) {
        existing("old");
        // The fixture's dialogs serve both rounds; without clearing, the second would find two
        // prompts instead of one.
        d_.clear();
        d_.answerQuestion(answer);
        EXPECT_EQ(maketable(fn_, d_), nullptr);
        ASSERT_EQ(d_.prompts().size(), 1u);
        EXPECT_EQ(d_.prompts()[0].text, u"存在" + fn_ + u"文件,是否复盖");
        EXPECT_EQ(content(), "old");
    }
    d_.clear();
    d_.answerQuestion(ui::Answer::Yes);
    auto out = maketable(fn_, d_);
    ASSERT_NE(out, nullptr);
    out->appendBytes("new\r\n");
    out->close();
    // Nothing of the old content may survive: the file holds just the appended bytes.
    EXPECT_EQ(content(), "new\r\n");
    EXPECT_TRUE(d_.messages().empty());
}

TEST_F(MakeTableTest, AReadOnlyFileIsRefusedAndLeftAlone) {
    existing("keep");
    fs::permissions(text::toUtf8(fn_), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The question comes before the read-only check, so a Yes is needed to reach the refusal.
    d_.answerQuestion(ui::Answer::Yes);
    EXPECT_EQ(maketable(fn_, d_), nullptr);
    EXPECT_EQ(d_.messages(), std::vector<std::u16string>{u"文件只读,请先改变文件属性"});
    EXPECT_EQ(d_.prompts().size(), 2u) << "the question, then the message, nothing else";
    EXPECT_EQ(content(), "keep");
}

TEST_F(MakeTableTest, AFileThatCannotBeCreatedSaysWhyAndOpensNothing) {
    struct Case {
        const char* what;
        std::u16string path;
        const char* reason;
    };
    const std::u16string dir = text::fromUtf8(dir_.string());
    fs::create_directories(dir_ / "folder.html");
    // The reasons are the system's own English error texts, which maketable puts in parentheses
    // after the path.
    std::vector<Case> cases = {
        {"missing folder", dir + u"/missing/out.html", "No such file or directory"},
        {"a folder", dir + u"/folder.html", "Is a directory"},
    };
    // Root is not held back by permission bits, so the locked folder would not fail for it and the
    // case is left out.
    if (::geteuid() != 0) {
        fs::create_directories(dir_ / "locked");
        // Without write permission nothing can be created inside; the empty folder can still be
        // removed in TearDown, as that depends on its parent.
        fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({"no permission", dir + u"/locked/out.html", "Permission denied"});
    }
    for (const auto& c : cases) {
        // New dialogs for each case, because the missing folder raises no question and would leave
        // its Yes queued for the next one.
        ui::ScriptedDialogs d;
        d.answerQuestion(ui::Answer::Yes);  // the folder exists, so it is asked about
        EXPECT_EQ(maketable(c.path, d), nullptr) << c.what;
        ASSERT_EQ(d.messages().size(), 1u) << c.what;
        const std::string message = text::toUtf8(d.messages()[0]);
        EXPECT_EQ(message, "无法创建文件: " + text::toUtf8(c.path) + " (" + c.reason + ")") << c.what;
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "folder.html")) << "a folder is never deleted";
}

// SPDX-License-Identifier: MIT
// A folder whose tables are symbolic links to files kept elsewhere (a folder of links
// to the tables of several applications, say). The table is the file a link leads to:
// its memo file and indexes are those beside that file (and the indexes beside the link,
// which FoxPro opening the link would use), and an edit's journal lies beside the file,
// so that a crash is put right whichever name opens the table next.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/Engine.h"
#include "tests/data/edit/EditSupport.h"
#include "tests/data/xbase/DbfBuilder.h"

using namespace morvela;
using namespace morvela::testing;
namespace fs = std::filesystem;

namespace {

std::shared_ptr<Database> openDir(const fs::path& dir) {
    return DBEngine::Workspaces(0)->OpenDatabase(dir.string() + "/", false, false, "FoxPro 2.6");
}

std::string refusalOf(const fs::path& dir, const std::u16string& table, int col, const std::u16string& text) {
    try {
        setCellOf(openDir(dir), table, 0, col, text);
    } catch (const EngineError& e) {
        return e.what();
    }
    return "";
}

std::vector<std::string> journalsIn(const std::vector<fs::path>& folders) {
    std::vector<std::string> out;
    for (const auto& folder : folders)
        for (const auto& f : fs::directory_iterator(folder))
            if (f.path().string().ends_with("-journal")) out.push_back(f.path().string());
    return out;
}

// A FoxPro single index whose key expression names one field.
std::string idxOn(const std::string& expression) {
    std::string s(1024, '\0');
    s.replace(16, expression.size(), expression);
    return s;
}

}  // namespace

TEST(XbaseLinkedTables, ALinkedTableIsTheFileItLeadsToWithItsMemoIndexesAndJournal) {
    TempDir dir;
    const fs::path real = dir.path() / "real", view = dir.path() / "view";
    fs::create_directory(real);
    fs::create_directory(view);
    std::vector<uint32_t> blocks;
    writeFile(real / "t.fpt", fptFile(64, {"memo of t"}, blocks));
    const std::string pointer = std::to_string(blocks[0]);
    const DbfSpec spec{.version = 0xF5,
                       .fields = {{"NAME", 'C', 8}, {"CITY", 'C', 8}, {"NOTE", 'M', 10}},
                       .records = {" Ann     Oslo    " + std::string(10 - pointer.size(), ' ') + pointer}};
    writeFile(real / "t.dbf", spec.bytes());
    writeFile(real / "t.inf", "IDX1=t.idx\r\n");
    writeFile(real / "t.idx", idxOn("UPPER(NAME)"));
    fs::create_symlink("../real/t.dbf", view / "link.dbf");
    writeFile(view / "link.inf", "IDX1=link.idx\r\n");
    writeFile(view / "link.idx", idxOn("CITY"));

    auto rs = openDir(view)->OpenRecordset(u"link");
    EXPECT_EQ(rs->Fields()(2).Value(), Value(std::u16string(u"memo of t")));
    rs.reset();
    // Neither index is left behind by an edit made through the link.
    const std::string dbf = readFile(real / "t.dbf"), memo = readFile(real / "t.fpt");
    EXPECT_EQ(refusalOf(view, u"link", 0, u"Bob"), "此列有索引,不能修改");
    EXPECT_EQ(refusalOf(view, u"link", 1, u"Rome"), "此列有索引,不能修改");
    EXPECT_EQ(readFile(real / "t.dbf"), dbf);

    // A crash in the middle of an edit through the link is undone by the next open of the
    // file under its own name, and leaves no journal behind to undo later edits.
    for (const char* crashIn : {".fpt", ".dbf"}) {
        SCOPED_TRACE(crashIn);
        {
            CrashAt crash(io::WriteStep::DataWritten, crashIn);
            EXPECT_THROW(setCellOf(openDir(view), u"link", 0, 2, u"written when it crashed"), SimulatedCrash);
        }
        EXPECT_EQ(openDir(real)->OpenRecordset(u"t")->Fields()(2).Value(), Value(std::u16string(u"memo of t")));
        EXPECT_EQ(readFile(real / "t.dbf"), dbf);
        if (std::string(crashIn) == ".fpt") {
            EXPECT_EQ(readFile(real / "t.fpt"), memo);
        }
        EXPECT_EQ(journalsIn({real, view}), std::vector<std::string>());
    }
    EXPECT_EQ(setCellOf(openDir(view), u"link", 0, 2, u"new memo"), Value(std::u16string(u"new memo")));
    EXPECT_EQ(openDir(real)->OpenRecordset(u"t")->Fields()(2).Value(), Value(std::u16string(u"new memo")));
    EXPECT_TRUE(fs::is_symlink(view / "link.dbf"));
}

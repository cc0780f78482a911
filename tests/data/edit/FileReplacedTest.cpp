// SPDX-License-Identifier: MIT
// Edits of a table whose file another program replaced, or rewrote with another
// structure, while it was open: the reader goes on reading what it opened, so an edit
// by the file's name would land in a file the reader does not describe (and show the
// old value as if written). Such edits are refused and change no byte of either file;
// an edit of the same file changed in place by another program is still written.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/data/edit/EditSupport.h"

using namespace morvela;
using namespace morvela::testing;
namespace fs = std::filesystem;

namespace {

struct Case {
    const char* what;
    const char* folder;  // under fixtures/
    std::vector<const char*> files;  // copied from it
    const char* opened;   // the file handed to the engine
    const char16_t* table;
    int column;
    const char16_t* text;
    const char* replaced;  // the file that another program puts a new one in place of
    // How the new file arrives: written to another name and renamed over the old one,
    // or written over the old one's bytes.
    bool byRename;
    const char* newFrom;  // a fixture path whose bytes the new file holds
};

std::shared_ptr<Database> openAny(const std::string& path) {
    if (path.ends_with(".mdb") || path.ends_with(".accdb")) return openMdb(path);
    return DBEngine::Workspaces(0)->OpenDatabase(fs::path(path).parent_path().string() + "/", false, false,
                                                 "FoxPro 2.6");
}

}  // namespace

TEST(FileReplacedWhileOpen, EditsOfAFileAnotherProgramReplacedAreRefusedAndWriteNothing) {
    MORVELA_REQUIRE_SHARED();
    const Case cases[] = {
        {"Jet 4 file renamed over", "mdb", {"jet4-basic-types.mdb"}, "jet4-basic-types.mdb", u"Table1", 1, u"mine",
         "jet4-basic-types.mdb", true, "mdb/jet4-basic-types.mdb"},
        {"Jet 3 file renamed over", "mdb", {"jet3-basic-types.mdb"}, "jet3-basic-types.mdb", u"Table1", 1, u"mine",
         "jet3-basic-types.mdb", true, "mdb/jet3-basic-types.mdb"},
        {"accdb renamed over", "mdb", {"ace12-basic-types.accdb"}, "ace12-basic-types.accdb", u"Table1", 1, u"mine",
         "ace12-basic-types.accdb", true, "mdb/ace12-basic-types.accdb"},
        {"table renamed over", "dbf/generated", {"people.dbf", "people.fpt"}, "people.dbf", u"people", 1, u"研发部",
         "people.dbf", true, "dbf/generated/people.dbf"},
        {"table renamed over by one of another structure", "dbf/generated", {"people.dbf", "people.fpt"},
         "people.dbf", u"people", 1, u"研发部", "people.dbf", true, "dbf/generated/big5000.dbf"},
        {"table rewritten in place with another structure", "dbf/generated", {"people.dbf", "people.fpt"},
         "people.dbf", u"people", 1, u"研发部", "people.dbf", false, "dbf/generated/big5000.dbf"},
        {"memo file renamed over", "dbf/generated", {"people.dbf", "people.fpt"}, "people.dbf", u"people", 7,
         u"新的备注", "people.fpt", true, "dbf/generated/people.fpt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const char* f : c.files) copyFixture(fixturesDir() / c.folder / f, dir.path());
        auto db = openAny(dir / c.opened);
        auto rs = db->OpenRecordset(c.table);
        rs->Move(1);
        const Value shown = rs->Fields()(c.column).Value();

        const fs::path target = dir.path() / c.replaced;
        if (c.byRename) {
            writeFile(dir / "incoming", readFile(fixturesDir() / c.newFrom));
            fs::rename(dir / "incoming", target);
        } else {
            writeFile(target, readFile(fixturesDir() / c.newFrom));
        }
        const std::string newBytes = readFile(target);
        std::map<std::string, std::string> others;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path() != target) others[e.path().filename().string()] = readFile(e.path());

        rs->Edit();
        rs->Fields()(c.column).SetValue(text::parseValueText(c.text, rs->Fields()(c.column).Info()));
        try {
            rs->Update();
            ADD_FAILURE() << "the edit was reported written";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.number(), err::NotUpdatable) << e.what();
            EXPECT_NE(std::string(e.what()).find("请重新打开后再修改"), std::string::npos) << e.what();
        }
        EXPECT_EQ(readFile(target), newBytes) << "the new file is left as the other program wrote it";
        for (const auto& [name, bytes] : others) EXPECT_EQ(readFile(dir / name), bytes) << name;
        EXPECT_FALSE(fs::exists(io::journalPath(target.string())));
        if (c.byRename) {
            EXPECT_EQ(rs->Fields()(c.column).Value(), shown) << "the reader still shows what it opened";
        }
        db->Close();
    }
}

TEST(FileReplacedWhileOpen, AFileChangedInPlaceWithTheSameStructureIsStillWritten) {
    MORVELA_REQUIRE_SHARED();
    // Another program changes a record of the same table in place; this one's edit of
    // another record goes to the file as it now is and keeps the other program's change.
    {
        TempDir dir;
        copyFixture(fixturesDir() / "dbf/generated/people.dbf", dir.path());
        copyFixture(fixturesDir() / "dbf/generated/people.fpt", dir.path());
        auto db = openAny(dir / "people.dbf");
        auto rs = db->OpenRecordset(u"people");
        {
            auto other = openAny(dir / "people.dbf");
            EXPECT_EQ(setCellOf(other, u"people", 0, 1, u"后勤部"), Value(std::u16string(u"后勤部")));
        }
        rs->Move(1);
        rs->Edit();
        rs->Fields()(1).SetValue(std::u16string(u"研发部"));
        rs->Update();
        const Snapshot s = snapshotOf(openAny(dir / "people.dbf"));
        const Rows& rows = s.at(u"people");
        EXPECT_EQ(rows[0][1], Value(std::u16string(u"后勤部")));
        EXPECT_EQ(rows[1][1], Value(std::u16string(u"研发部")));
        db->Close();
    }
    {
        TempDir dir;
        const std::string path = fixtureCopy(dir, "jet4-basic-types.mdb");
        auto db = openMdb(path);
        auto rs = db->OpenRecordset(u"Table1");
        EXPECT_EQ(setCellOf(openMdb(path), u"Table1", 0, 0, u"OTHER"), Value(std::u16string(u"OTHER")));
        rs->Move(1);
        rs->Edit();
        rs->Fields()(1).SetValue(std::u16string(u"mine"));
        rs->Update();
        const Snapshot s = snapshotOf(openMdb(path));
        const Rows& rows = s.at(u"Table1");
        EXPECT_EQ(rows[0][0], Value(std::u16string(u"OTHER")));
        EXPECT_EQ(rows[1][1], Value(std::u16string(u"mine")));
        db->Close();
    }
}

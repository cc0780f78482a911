// SPDX-License-Identifier: MIT
// Edits of indexed columns through the engine, on copies of the shared fixtures. After
// each edit the whole file is reread: the new value is there, every other value of every
// table is as before, the maps agree with the pages, and every index of every table walks
// in key order over exactly the live rows, each under the key computed for its values and
// found again from the root. mdbtools (an independent reader) sees exactly the changed
// cell. Refusals and crashes at every write step leave the file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "data/Engine.h"
#include "data/io/JournaledWrite.h"
#include "data/jet/JetHeader.h"
#include "data/jet/index/IndexDefinition.h"
#include "data/jet/index/IndexPage.h"
#include "data/jet/index/IndexTree.h"
#include "data/text/Utf.h"
#include "data/text/ValueParse.h"
#include "tests/common/Cli.h"
#include "tests/data/edit/EditSupport.h"
#include "tests/data/edit/JetFileCheck.h"
#include "tests/data/jet/IndexCheck.h"

using namespace morvela;
using namespace morvela::testing;
namespace fs = std::filesystem;

namespace {

std::shared_ptr<Database> openAt(const std::string& path, int codePage = 0) {
    // The password runs to the end of the connect text: the code page goes first.
    const std::string cp = codePage ? ";codepage=" + std::to_string(codePage) : "";
    return DBEngine::Workspaces(0)->OpenDatabase(path, false, false, cp + ";pwd=");
}

// mdb-export's rows (row separator 0x1E); nullopt when mdbtools is not installed.
std::optional<std::vector<std::string>> exported(const std::string& path, const std::string& table, bool gbk) {
    if (::system("command -v mdb-export >/dev/null 2>&1") != 0) return std::nullopt;
    const auto r = runShell(std::string(gbk ? "MDB_JET3_CHARSET=GBK " : "") + "mdb-export -b strip -R '\x1e' " +
                            shellQuoted(path) + " " + shellQuoted(table) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    return recordsEndedBy(r.out, '\x1e');
}

struct IndexEdit {
    const char* file;  // below fixtures/
    const char16_t* table;
    int64_t pos;
    int col;
    std::u16string text;
    int codePage = 0;
    bool exportShows = true;  // mdb-export -b strip leaves GUIDs out
    // The edited GUID column made a plain one first: the fixtures' indexed GUIDs are all
    // replication IDs, which Jet generates and does not let anyone change.
    bool plainGuid = false;
};

// Clears the replication-ID flag of a table's GUID column in the file, where its
// descriptor is found (Jet 3: 18 bytes, flags at 13; Jet 4: 25 bytes, flags at 15).
void makePlainGuid(const std::string& path, const std::u16string& table, int col) {
    uint32_t page = 0;
    jet::JetColumn c;
    bool jet3 = false;
    {
        auto db = openJetFile(path, {});
        const auto t = std::dynamic_pointer_cast<jet::JetTable>(db->openTable(table));
        page = t->definition().page;
        c = t->definition().columns.at(static_cast<size_t>(col));
        db->close();
        jet::PageFile file(path);
        jet3 = jet::readHeader(file).format->jet3();
    }
    ASSERT_EQ(c.type, jet::coltype::Guid);
    ASSERT_TRUE(c.flags & jet::kColumnAutoGuid);
    std::string bytes = readFile(path);
    const size_t pageSize = jet3 ? 2048 : 4096, numberAt = jet3 ? 1 : 5, flagsAt = jet3 ? 13 : 15;
    std::vector<size_t> found;
    for (size_t k = page * pageSize; k + 25 < (page + 1) * pageSize; ++k)
        if (static_cast<uint8_t>(bytes[k]) == c.type && static_cast<uint8_t>(bytes[k + flagsAt]) == c.flags &&
            static_cast<uint8_t>(bytes[k + numberAt]) == (c.number & 0xFF) &&
            static_cast<uint8_t>(bytes[k + numberAt + 1]) == (c.number >> 8))
            found.push_back(k + flagsAt);
    ASSERT_EQ(found.size(), 1u) << "the column's descriptor";
    bytes[found[0]] = static_cast<char>(c.flags & ~jet::kColumnAutoGuid);
    writeFile(path, bytes);
}

void expectIndexesSound(const std::string& path, int codePage) {
    const IndexReport r = checkAllIndexes(path, "", codePage);
    for (const auto& p : r.problems) ADD_FAILURE() << p;
    EXPECT_GT(r.keysComputed, 0u);
    EXPECT_EQ(jetFileProblems(path), std::vector<std::string>{});
}

// Edits one cell and checks everything the header says.
void editAndCheck(const IndexEdit& e) {
    SCOPED_TRACE(std::string(e.file) + " " + text::toUtf8(e.table) + " row " + std::to_string(e.pos) + " column " +
                 std::to_string(e.col) + " = " + text::toUtf8(e.text));
    TempDir dir;
    copyFixture(fixturesDir() / e.file, dir.path());
    const std::string path = dir / fs::path(e.file).filename().string();
    if (e.plainGuid) ASSERT_NO_FATAL_FAILURE(makePlainGuid(path, e.table, e.col));
    const bool gbk = e.codePage == 936;
    const auto before = exported(path, text::toUtf8(e.table), gbk);
    Snapshot expected = snapshotOf(openAt(path, e.codePage), true);
    Value value;
    {
        auto db = openAt(path, e.codePage);
        auto rs = db->OpenRecordset(e.table);
        value = text::parseValueText(e.text, rs->Fields()(e.col).Info());
        db->Close();
    }
    expected[e.table][static_cast<size_t>(e.pos)][static_cast<size_t>(e.col)] = value;
    ASSERT_NO_THROW(setCellOf(openAt(path, e.codePage), e.table, e.pos, e.col, e.text));
    expectSame(snapshotOf(openAt(path, e.codePage), true), expected);
    expectIndexesSound(path, e.codePage);
    const auto after = exported(path, text::toUtf8(e.table), gbk);
    if (!before || !after || !e.exportShows) return;
    ASSERT_EQ(after->size(), before->size());
    size_t differing = 0;
    for (size_t i = 0; i < after->size(); ++i) differing += (*after)[i] != (*before)[i];
    EXPECT_EQ(differing, 1u);
}

// The pages and entries of a table's first index, walked from its root.
jet::index::TreeWalk firstIndexOf(const std::string& path, const std::u16string& name) {
    jet::PageFile file(path);
    const jet::JetHeader h = jet::readHeader(file);
    file.configure(h.format->pageSize, h.databaseKey);
    auto db = openJetFile(path, {});
    auto table = std::dynamic_pointer_cast<jet::JetTable>(db->openTable(name));
    const auto x = jet::index::readTableIndexes(file, *h.format, table->definition());
    auto walk = jet::index::walkTree(
        *h.format, [&](uint32_t p) { return file.page(p); }, x.indexes[0].rootPage, table->definition().page);
    db->close();
    return walk;
}

// Where an index's tree departs from the shape Jet gives its trees: each level chained
// from its first page to its last; a node page with a tail exactly when it is the last of
// its level, the tail being the last page of the level below. Also gives the levels.
std::vector<std::string> treeShapeProblems(const std::string& path, const std::u16string& name, size_t which,
                                           int& levels) {
    namespace ix = jet::index;
    jet::PageFile file(path);
    const jet::JetHeader h = jet::readHeader(file);
    file.configure(h.format->pageSize, h.databaseKey);
    auto db = openJetFile(path, {});
    auto table = std::dynamic_pointer_cast<jet::JetTable>(db->openTable(name));
    const auto x = ix::readTableIndexes(file, *h.format, table->definition());
    db->close();
    const auto load = [&](uint32_t n) { return ix::parseIndexPage(*h.format, file.page(n), n); };
    std::vector<std::string> problems;
    levels = 0;
    uint32_t first = x.indexes.at(which).rootPage;
    for (;;) {
        const ix::IndexPage p = load(first);
        ++levels;
        std::vector<ix::IndexPage> level;
        for (uint32_t n = first; n != 0; n = level.back().next) {
            level.push_back(load(n));
            if (level.size() > file.pageCount()) return {"a level's chain loops"};
        }
        if (p.leaf()) break;
        const uint32_t below = p.entries.empty() ? p.tail : p.entries.front().child;
        uint32_t last = below;
        while (load(last).next != 0) last = load(last).next;
        for (size_t i = 0; i < level.size(); ++i) {
            const bool isLast = i + 1 == level.size();
            if ((level[i].tail != 0) != isLast)
                problems.push_back("level " + std::to_string(levels) + ": node page " + std::to_string(i) + " of " +
                                   std::to_string(level.size()) + (isLast ? " has no tail" : " has a tail"));
        }
        if (level.back().tail != last)
            problems.push_back("level " + std::to_string(levels) + ": the tail is not the last page below");
        first = below;
    }
    return problems;
}
}  // namespace

TEST(JetIndexEdit, IndexedColumnsOfEveryKindAreWrittenAndEveryIndexStaysSound) {
    MORVELA_REQUIRE_SHARED();
    const IndexEdit edits[] = {
        // Text primary keys and plain text indexes (General sort order).
        {"mdb/jet4-basic-types.mdb", u"Table1", 0, 0, u"abc"},
        {"mdb/jet4-basic-types.mdb", u"Table1", 1, 1, u"Zebra crossing, Ärger - o'clock"},
        {"index/jet4-index-unique-ignore-nulls.mdb", u"TableIgnoreNulls1", 3, 0, u"row99"},
        {"mdb/jet3-basic-types.mdb", u"Table1", 0, 0, u"abcdefgh"},
        {"mdb/jet3-index-codes.mdb", u"Table1_desc", 2, 0, u"row 2b"},
        // (Read as 1252: the code page guess would take these bytes for GBK.)
        {"mdb/jet3-basic-types.mdb", u"Table1", 1, 0, u"Crème brûlée", 1252},
        // Jet 3 text stored as GBK under a 1252 header: keyed by the bytes read as 1252.
        {"mdb/jet3-gbk-scores-1252-header.mdb", u"帐号管理", 1, 0, u"cocoa", 936},
        // Numbers, money, dates, Booleans, GUIDs, ascending and descending.
        {"mdb/jet3-index-codes.mdb", u"Table2", 0, 1, u"-123456"},
        {"mdb/jet3-index-codes.mdb", u"Table2_desc", 3, 1, u"77"},
        {"mdb/jet3-index-codes.mdb", u"Table3", 1, 1, u"-300"},
        {"mdb/jet3-index-codes.mdb", u"Table4_desc", 2, 1, u"-2.5"},
        {"mdb/jet3-index-codes.mdb", u"Table5", 2, 1, u"1.25"},
        {"mdb/jet3-index-codes.mdb", u"Table6", 4, 1, u"1801-05-06 07:08:09"},
        {"mdb/jet3-index-codes.mdb", u"Table8_desc", 1, 1, u"-12.3456"},
        {"mdb/jet3-index-codes.mdb", u"Table9", 0, 1, u"254"},
        {"mdb/jet3-index-codes.mdb", u"Table10", 0, 1, u"True"},
        {"mdb/jet3-index-codes.mdb", u"Table10_desc", 0, 1, u"True"},
        {"mdb/jet3-index-codes.mdb", u"Table13", 0, 1, u"{01234567-89AB-CDEF-0123-456789ABCDEF}", 0, false, true},
        {"mdb/jet3-index-codes.mdb", u"Table13_desc", 0, 1, u"{F0E1D2C3-B4A5-9687-7869-5A4B3C2D1E0F}", 0, false, true},
        // A compound index (text, then a descending number).
        {"mdb/jet3-index-codes.mdb", u"Table12_asc_desc", 0, 2, u"5"},
        // Null in and out of indexes (ignore-nulls leaves the entry out).
        {"index/jet4-index-unique-ignore-nulls.mdb", u"TableIgnoreNulls1", 0, 1, u"now with a value"},
        {"mdb/jet3-index-codes.mdb", u"Table2", 1, 1, u""},
        // Relationships: a referring value the other table holds, a key nothing refers to.
        {"index/jet4-index-pk-fk.mdb", u"Table1", 0, 1, u"2"},
        {"index/jet4-index-pk-fk.mdb", u"Table3", 2, 0, u"14"},
        // A two-level tree: a key that breaks the shared prefix of Jet's full leaf splits it.
        {"index/jet4-index-two-level.mdb", u"Table1", 0, 0, u"2000000000"},
        {"index/jet4-index-two-level.mdb", u"Table1", 300, 0, u"4800"},
    };
    for (const auto& e : edits) editAndCheck(e);
}

// Edits that fill a leaf of Jet's until it splits, then the node above it: every index
// of the table stays sound after each.
TEST(JetIndexEdit, LeavesAndNodesSplitAsEditsFillThem) {
    MORVELA_REQUIRE_SHARED();
    TempDir dir;
    copyFixture(fixturesDir() / "index" / "jet4-index-two-level.mdb", dir.path());
    const std::string path = dir / "jet4-index-two-level.mdb";
    // Every row moves to the end of the descending order one by one (negative values):
    // all new entries go to the last leaf, which fills and splits, while Jet's full first
    // leaf (its entries sharing a prefix) empties.
    auto db = openAt(path);
    auto rs = db->OpenRecordset(u"Table1");
    int32_t n = 0;
    for (; !rs->Eof(); rs->MoveNext(), ++n) {
        rs->Edit();
        rs->Fields()(0).SetValue(Value(int32_t{-4000000 * (n + 1)}));
        rs->Update();
    }
    db->Close();
    expectIndexesSound(path, 0);
    // Jet's leaves 32 (emptied) and 33 (split) gave way to new ones.
    const auto walk = firstIndexOf(path, u"Table1");
    const std::set<uint32_t> pages(walk.pages.begin(), walk.pages.end());
    EXPECT_EQ(pages.count(32), 0u);
    EXPECT_GT(*pages.rbegin(), 33u);
    EXPECT_EQ(walk.entries.size(), 512u);
}

// Long keys give Jet 3's small pages a tree of three levels, whose node pages split; then
// the keys all move before the old ones, emptying the tree's right side level by level,
// and a key past every other goes last. At each stage the tree keeps Jet's shape and every
// index of the file is sound.
TEST(JetIndexEdit, NodePagesSplitAndEmptyKeepingJetsShape) {
    MORVELA_REQUIRE_SHARED();
    TempDir dir;
    copyFixture(fixturesDir() / "mdb" / "jet3-index-codes.mdb", dir.path());
    const std::string path = dir / "jet3-index-codes.mdb";
    const auto setAll = [&](const std::function<std::u16string(int)>& key) {
        auto db = openAt(path);
        auto rs = db->OpenRecordset(u"Table1");
        int n = 0;
        for (; !rs->Eof(); rs->MoveNext(), ++n) {
            rs->Edit();
            rs->Fields()(1).SetValue(Value(key(n)));
            rs->Update();
        }
        db->Close();
        return n;
    };
    const auto expectJetsShape = [&](const char* stage, int wantLevels) {
        SCOPED_TRACE(stage);
        int levels = 0;
        for (const auto& p : treeShapeProblems(path, u"Table1", 0, levels)) ADD_FAILURE() << p;
        EXPECT_EQ(levels, wantLevels);
        expectIndexesSound(path, 0);
    };
    // 100-character keys in a scattered order: about 17 to a leaf, 275 rows.
    const auto longKey = [](char16_t lead, int n) {
        const std::u16string digits = text::fromUtf8(std::to_string(1000 + (n * 7919) % 997));
        return lead + digits + std::u16string(95, u'a' + static_cast<char16_t>(n % 26));
    };
    const int rows = setAll([&](int n) { return longKey(u'k', n); });
    ASSERT_EQ(rows, 275);
    expectJetsShape("grown", 3);
    setAll([&](int n) { return longKey(u'c', n); });
    expectJetsShape("moved before the old keys", 3);
    {
        auto db = openAt(path);
        auto rs = db->OpenRecordset(u"Table1");
        rs->Edit();
        rs->Fields()(1).SetValue(Value(std::u16string(100, u'z')));
        rs->Update();
        db->Close();
    }
    expectJetsShape("a key past every other", 3);
}

TEST(JetIndexEdit, RefusalsSayWhyAndWriteNothing) {
    MORVELA_REQUIRE_SHARED();
    static constexpr const char* kDuplicate = "此值与其他记录重复,不能修改";
    struct Refusal {
        const char* file;
        const char16_t* table;
        int64_t pos;
        int col;
        std::u16string text;
        const char* message;
        size_t damageAt = 0;  // a byte of the copy flipped first
        int codePage = 0;
    };
    const Refusal cases[] = {
        // A value another row has, in a primary key and in a unique index: Jet's error 3022.
        {"mdb/jet4-basic-types.mdb", u"Table1", 0, 0, u"A", kDuplicate},
        {"index/jet4-index-unique-ignore-nulls.mdb", u"TableIgnoreNulls1", 0, 0, u"ROW1", kDuplicate},
        {"mdb/jet3-index-codes.mdb", u"Table1", 1, 0, u"ROW0", kDuplicate},
        // Keys not known: Chinese PRC sort order, characters no key shows.
        {"mdb/jet4-cn-stale-row-count.mdb", u"Addrbook", 0, 1, u"赵六", "此列有索引,不能修改"},
        {"mdb/jet4-basic-types.mdb", u"Table1", 0, 0, u"€100", "此列有索引,不能修改"},
        {"mdb/jet3-index-codes.mdb", u"Table1", 0, 0, u"café2", "此列有索引,不能修改"},
        // Relationships: a value the other table lacks, a key other rows refer to.
        {"index/jet4-index-pk-fk.mdb", u"Table1", 0, 1, u"7", "相关表中没有与此值对应的记录,不能修改"},
        {"index/jet4-index-pk-fk.mdb", u"Table2", 1, 0, u"9", "相关表中有记录引用此值,不能修改"},
        // A damaged index page (the primary key's root leaf: its free count) is named.
        {"mdb/jet4-basic-types.mdb", u"Table1", 0, 0, u"xyz", "index page 28", 28 * 4096 + 2},
        // Null in a primary key: the index named in the text's code page (GBK bytes
        // under a 1252 header), not as its bytes.
        {"mdb/jet3-gbk-scores-1252-header.mdb", u"帐号管理", 0, 0, u"", "索引“帐号”的列不能为空", 0, 936},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + text::toUtf8(c.table));
        TempDir dir;
        copyFixture(fixturesDir() / c.file, dir.path());
        const std::string path = dir / fs::path(c.file).filename().string();
        std::string before = readFile(path);
        if (c.damageAt) {
            before[c.damageAt] ^= 0x10;
            writeFile(path, before);
        }
        try {
            setCellOf(openAt(path, c.codePage), c.table, c.pos, c.col, c.text);
            ADD_FAILURE() << "written";
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            if (c.message == kDuplicate) EXPECT_EQ(e.number(), err::DuplicateKey);
        }
        EXPECT_EQ(readFile(path), before);
    }
}

// A crash after any step of an edit that splits index pages leaves the old file or the
// new one, never a mix: reopened (the journal applied), every index is sound.
TEST(JetIndexEdit, CrashAtEveryStepOfASplitLeavesOldOrNew) {
    MORVELA_REQUIRE_SHARED();
    TempDir base;
    copyFixture(fixturesDir() / "index" / "jet4-index-two-level.mdb", base.path());
    const std::string original = base / "jet4-index-two-level.mdb";
    const auto edit = [](const std::string& path, int64_t pos, int32_t v) {
        auto db = openAt(path);
        auto rs = db->OpenRecordset(u"Table1");
        rs->Move(pos);
        rs->Edit();
        rs->Fields()(0).SetValue(Value(v));
        rs->Update();
        db->Close();
    };
    const auto leafCount = [](const std::string& path) { return firstIndexOf(path, u"Table1").pages.size(); };
    // A key that shares no prefix with the first leaf's (Jet's, full but for its shared
    // prefix) splits it.
    const size_t leavesBefore = leafCount(original);
    const std::string beforeSplit = readFile(original);
    edit(original, 0, 2000000000);
    ASSERT_GT(leafCount(original), leavesBefore);
    const std::string afterSplit = readFile(original);
    for (const auto step : kAllSteps) {
        SCOPED_TRACE(io::writeStepName(step));
        TempDir dir;
        const std::string path = dir / "t.mdb";
        writeFile(path, beforeSplit);
        {
            CrashAt crash(step);
            EXPECT_THROW(edit(path, 0, 2000000000), SimulatedCrash);
        }
        openAt(path)->Close();  // reopening applies the journal
        const std::string now = readFile(path);
        EXPECT_TRUE(now == beforeSplit || now == afterSplit);
        expectIndexesSound(path, 0);
    }
}

// The edges of every kind in an ascending and a descending index: the smallest and
// largest values, negative zero, the smallest subnormals, the first and last day a
// date keeps and a time before 1899-12-30. Each must take its place in key order.
TEST(JetIndexEdit, EdgeValuesOfEveryKindTakeTheirPlaceInTheIndex) {
    MORVELA_REQUIRE_SHARED();
    const std::pair<const char*, std::vector<std::u16string>> kinds[] = {
        {"Table2", {u"-2147483648", u"2147483647"}},
        {"Table3", {u"-32768", u"32767"}},
        {"Table4", {u"-1.7976931348623157e308", u"1.7976931348623157e308", u"-0", u"5e-324", u"-5e-324"}},
        {"Table5", {u"-3.4028235e+38", u"3.4028235e+38", u"-0", u"1e-45", u"-1e-45"}},
        {"Table6", {u"0100-01-01", u"9999-12-31 23:59:59", u"1899-12-29 06:00:00", u"1899-12-30 12:00:00"}},
        {"Table8", {u"-922337203685477.5808", u"922337203685477.5807", u"-0.0001"}},
        {"Table9", {u"0", u"255"}},
        {"Table13", {u"{00000000-0000-0000-0000-000000000000}", u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"}},
    };
    TempDir dir;
    copyFixture(fixturesDir() / "mdb" / "jet3-index-codes.mdb", dir.path());
    const std::string path = dir / "jet3-index-codes.mdb";
    // Its GUIDs are replication IDs, not for editing: made plain GUID columns first.
    for (const char16_t* t : {u"Table13", u"Table13_desc"}) ASSERT_NO_FATAL_FAILURE(makePlainGuid(path, t, 1));
    Snapshot expected = snapshotOf(openAt(path, 1252), true);
    for (const auto& [table, values] : kinds)
        for (const char* suffix : {"", "_desc"})
            for (size_t i = 0; i < values.size(); ++i) {
                const std::u16string name = text::fromUtf8(std::string(table) + suffix);
                SCOPED_TRACE(text::toUtf8(name) + " " + text::toUtf8(values[i]));
                Value want;
                {
                    auto db = openAt(path, 1252);
                    want = text::parseValueText(values[i], db->OpenRecordset(name)->Fields()(1).Info());
                    db->Close();
                }
                Value shown;
                ASSERT_NO_THROW(shown = setCellOf(openAt(path, 1252), name, static_cast<int64_t>(i), 1, values[i]));
                EXPECT_EQ(shown, want) << describe(shown);
                expected[name][i][1] = want;
            }
    expectSame(snapshotOf(openAt(path, 1252), true), expected);
    expectIndexesSound(path, 1252);
}

// SPDX-License-Identifier: MIT
// Edits of Access files through the engine on copies of the shared fixtures. After every
// edit the whole file is reread: the changed value is there, every other value of every
// table is as before, only the row's page and the long-value pages and maps it needs changed, the
// usage maps and the pages agree, and mdbtools' mdb-export (an independent reader) sees the new
// value and every other row as before. Refused edits and crashes at every write step leave
// the file as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "data/Engine.h"
#include "data/io/JournaledWrite.h"
#include "data/jet/JetTable.h"
#include "data/text/Utf.h"
#include "data/text/ValueParse.h"
#include "data/text/ValueText.h"
#include "tests/common/Cli.h"
#include "tests/data/edit/EditSupport.h"
#include "tests/data/edit/JetFileCheck.h"

using namespace morvela;
using namespace morvela::testing;
namespace fs = std::filesystem;

namespace {

Snapshot snapshot(const std::string& path) { return snapshotOf(openMdb(path), true); }

Value setCell(const std::string& path, const std::u16string& table, int64_t pos, int col, const std::u16string& text,
              bool readOnly = false) {
    return setCellOf(openMdb(path, readOnly), table, pos, col, text);
}

size_t changedPages(const std::string& a, const std::string& b, size_t pageSize) {
    EXPECT_EQ(a.size(), b.size());
    size_t n = 0;
    for (size_t at = 0; at < std::min(a.size(), b.size()); at += pageSize)
        if (a.compare(at, pageSize, b, at, pageSize) != 0) ++n;
    return n;
}

struct Edit {
    const char* file;
    const char16_t* table;
    int64_t pos;
    int col;
    const char16_t* text;
    const char* exported;  // a piece of mdb-export's row afterwards ("!piece": a piece it no longer holds)
    size_t pages = 1;      // pages the edit may change
};

const char* kBasic4 = "jet4-basic-types.mdb";
const char* kBasic3 = "jet3-basic-types.mdb";

// The value a text gives in a column, as the grid converts it.
Value parsedFor(const std::string& path, const std::u16string& table, int col, const std::u16string& text) {
    auto db = openMdb(path);
    auto rs = db->OpenRecordset(table);
    const Value v = text::parseValueText(text, rs->Fields()(col).Info());
    db->Close();
    return v;
}

}  // namespace

TEST(JetUpdate, EachKindOfEditIsWrittenAndNothingElseChanges) {
    MORVELA_REQUIRE_SHARED();
    // Long values kept in long-value rows: a chain of pages replaced by one row, and a
    // one-row value grown within its page.
    static const std::u16string chainToRow = [] {
        std::u16string s;
        for (int i = 0; i < 375; ++i) s += u"长篇备注";
        return s;
    }();
    static const std::u16string grown(1000, u'改');
    static const std::string chainToRowShown = "\"" + text::toUtf8(chainToRow) + "\"";
    static const std::string grownShown = "\"" + text::toUtf8(grown) + "\"";
    const Edit edits[] = {
        // Fixed-size values in place (Table1's text columns are indexed).
        {kBasic4, u"Table1", 0, 2, u"200", ",200,"},
        {kBasic4, u"Table1", 1, 3, u"-1234", ",-1234,"},
        {kBasic4, u"Table1", 1, 4, u"123456789", ",123456789,"},
        {kBasic4, u"Table1", 0, 5, u"3.25", ",3.25"},
        {kBasic4, u"Table1", 0, 6, u"2020-02-29 12:34:56", "2020-02-29 12:34:56"},
        {kBasic4, u"Table1", 0, 7, u"1234.5678", ",1234.5678"},
        {kBasic4, u"Table1", 1, 8, u"True", ",1"},
        {kBasic4, u"Table1", 0, 8, u"否", ",0"},
        {kBasic3, u"Table1", 1, 4, u"-7", ",-7,"},
        {"jet4-numeric.mdb", u"test", 0, 4, u"-12", ",-12,"},
        // Variable-length values: shorter, longer, Null, Null to a value, in rows with
        // fewer columns than the table and beside deleted columns.
        {"jet4-moved-rows.mdb", u"Table1", 0, 0, u"r1", "\"r1\""},
        {"jet4-moved-rows.mdb", u"Table1", 1, 1, u"a value much longer than the old one",
         "\"a value much longer than the old one\""},
        {"jet4-moved-rows.mdb", u"Table1", 0, 0, u"", "!row1col1"},
        {"jet4-moved-rows.mdb", u"Table1", 2, 8, u"新的第九列", "\"新的第九列\""},
        {"jet4-moved-rows.mdb", u"Table1", 6, 4, u"moved?", "\"moved?\""},
        // Text beginning with U+FEFF, whose plain form would begin with the mark of the
        // compressed one: written compressed, in a text column and in a memo.
        {"jet4-moved-rows.mdb", u"Table1", 0, 0, u"\uFEFF汉x", "\"\xEF\xBB\xBF汉x\""},
        {"jet4-cn-long-memo.mdb", u"jiameng", 0, 2, u"\uFEFF备注", "\"\xEF\xBB\xBF备注\"", 5},
        {"jet4-deleted-column.mdb", u"Table1", 1, 2, u"changed beside deleted columns",
         "\"changed beside deleted columns\""},
        {"jet4-cn-long-memo.mdb", u"admin", 1, 3, u"苏波改名", "\"苏波改名\""},
        {"jet3-sparse-text.mdb", u"Table1", 0, 0, u"Café au lait", "\"Café au lait\""},
        {"jet3-sparse-text.mdb", u"Table1", 2, 2, u"was null", "\"was null\""},
        {"jet3-sparse-text.mdb", u"Table1", 1, 1, u"", "\"row2col1\","},
        {"jet3-gbk-students.mdb", u"courseinfo", 3, 1, u"物理", "\"物理\""},
        {"jet3-gbk-booklist-1252-header.mdb", u"Bookform", 0, 1, u"Jarod学习C++", "\"Jarod学习C++\""},
        // Encoded pages written encoded.
        {"jet4-rc4-encoded.mdb", u"Table1", 0, 1, u"an encoded page, rewritten", "\"an encoded page, rewritten\""},
        {"jet3-rc4-encoded.mdb", u"Table1", 1, 2, u"4242", ",4242"},
        // A memo kept in long-value pages replaced by a short one: its old rows are freed.
        // A page left with no rows goes back to the maps (the global map on page 1 and the
        // column's own).
        {"jet4-cn-long-memo.mdb", u"jiameng", 0, 2, u"短备注", "\"短备注\"", 5},
        {"jet4-cn-long-memo.mdb", u"jiameng", 1, 2, u"", "", 4},
        {"jet4-cn-long-memo.mdb", u"jiameng", 0, 2, chainToRow.c_str(), chainToRowShown.c_str(), 5},
        {"jet4-cn-long-memo.mdb", u"news", 3, 3, grown.c_str(), grownShown.c_str(), 2},
        {"jet4-cn-long-memo.mdb", u"news", 0, 3, grown.c_str(), grownShown.c_str(), 5},
        // No room beside the old value: a new row on another long-value page of the column.
        {"jet4-cn-long-memo.mdb", u"news", 4, 3, grown.c_str(), grownShown.c_str(), 3},
        // An OLE picture of many long-value pages cleared: every piece of its chain freed.
        {"jet3-ole-pictures.mdb", u"tbl_images", 0, 2, u"", "!\"\"", 80},
        // A value kept inside the row that grows past what Access keeps there.
        {"jet4-cn-long-memo.mdb", u"jiameng", 5, 2, grown.c_str(), grownShown.c_str(), 2},
    };
    bool warned = false;
    for (const auto& e : edits) {
        SCOPED_TRACE(std::string(e.file) + " " + text::toUtf8(e.table) + " row " + std::to_string(e.pos) + " column " +
                     std::to_string(e.col) + " = " + text::toUtf8(e.text));
        TempDir dir;
        copyFixture(fixturesDir() / "mdb" / e.file, dir.path());
        const std::string path = dir / e.file;
        const std::string before = readFile(path);
        const bool gbk = std::string(e.file).find("gbk") != std::string::npos;
        const auto exportedBefore = mdbExport(path, text::toUtf8(e.table), gbk);
        Snapshot expected = snapshot(path);
        ASSERT_GT(expected[e.table].size(), static_cast<size_t>(e.pos));
        const Value value = parsedFor(path, e.table, e.col, e.text);
        expected[e.table][static_cast<size_t>(e.pos)][static_cast<size_t>(e.col)] = value;

        Value shown;
        ASSERT_NO_THROW(shown = setCell(path, e.table, e.pos, e.col, e.text));
        EXPECT_EQ(shown, value) << describe(shown);
        expectSame(snapshot(path), expected);
        const std::string after = readFile(path);
        const size_t pageSize = std::string(e.file).find("jet3") == 0 ? 2048 : 4096;
        EXPECT_LE(changedPages(before, after, pageSize), e.pages);
        EXPECT_FALSE(fs::exists(io::journalPath(path)));
        EXPECT_EQ(jetFileProblems(path), std::vector<std::string>{});

        const auto exportedAfter = mdbExport(path, text::toUtf8(e.table), gbk);
        if (!exportedBefore || !exportedAfter) {
            if (!warned) std::fprintf(stderr, "mdbtools is not installed: independent check skipped\n");
            warned = true;
            continue;
        }
        // mdb-export lists rows in physical order, as the recordset does for rows not moved.
        ASSERT_EQ(exportedAfter->size(), exportedBefore->size());
        size_t differing = 0, at = 0;
        for (size_t i = 0; i < exportedAfter->size(); ++i)
            if ((*exportedAfter)[i] != (*exportedBefore)[i]) ++differing, at = i;
        EXPECT_EQ(differing, 1u);
        const std::string piece = e.exported;
        if (piece.rfind('!', 0) == 0)
            EXPECT_EQ((*exportedAfter)[at].find(piece.substr(1)), std::string::npos) << (*exportedAfter)[at];
        else
            EXPECT_NE((*exportedAfter)[at].find(piece), std::string::npos) << (*exportedAfter)[at];
    }
}

TEST(JetUpdate, RefusedEditsSayWhyAndChangeNoByte) {
    MORVELA_REQUIRE_SHARED();
    struct Refusal {
        const char* file;
        const char16_t* table;
        int col;
        std::u16string text;
        int number;
        const char* messageStart;
        bool readOnly = false;
        int64_t row = 0;
    };
    const Refusal cases[] = {
        {"jet4-rc4-encoded.mdb", u"Table1", 0, u"7", err::NotUpdatable, "自动编号列不能修改"},
        // A replication ID (a GUID Jet generates) is an autonumber too.
        {"jet3-index-codes.mdb", u"Table13", 1, u"{01234567-89AB-CDEF-0123-456789ABCDEF}", err::NotUpdatable,
         "自动编号列不能修改"},
        {"jet3-sparse-text.mdb", u"Table1", 0, u"中文", err::DataTypeMismatch,
         "字符“中”不能用本数据库的代码页 1252 保存"},
        {"jet4-cn-stale-row-count.mdb", u"Addrbook", 1, u"x", err::NotUpdatable, "此列有索引,不能修改"},
        {"jet4-moved-rows.mdb", u"Table1", 0, std::u16string(51, u'x'), err::DataTypeMismatch,
         "文本太长,最多 50 个字符"},
        {"jet4-moved-rows.mdb", u"Table1", 0, u"\uFEFF一", err::DataTypeMismatch,
         "以字符 U+FEFF 开头的这段文本不能保存"},
        {kBasic4, u"Table1", 8, u"", err::DataTypeMismatch, "是/否列不能为空"},
        {kBasic4, u"Table1", 2, u"300", err::DataTypeMismatch, "数值超出范围"},
        {kBasic4, u"Table1", 0, u"x", err::NotUpdatable, "文件只读,不能修改", true},
        {"jet4-cn-long-memo.mdb", u"jiameng", 2, std::u16string(8400000, u'长'), err::NotUpdatable,
         "备注或 OLE 数据太长(16800000 字节),最多 16777215 字节"},
        {kBasic4, u"MSysObjects", 7, u"0", err::NotUpdatable, "系统表不能修改"},
        {kBasic3, u"MSysACEs", 1, u"", err::NotUpdatable, "系统表不能修改"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.messageStart);
        TempDir dir;
        copyFixture(fixturesDir() / "mdb" / c.file, dir.path());
        const std::string path = dir / c.file;
        const std::string before = readFile(path);
        try {
            setCell(path, c.table, c.row, c.col, c.text, c.readOnly);
            ADD_FAILURE() << "the edit was accepted";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.number(), c.number);
            EXPECT_EQ(std::string(e.what()).rfind(c.messageStart, 0), 0u) << e.what();
        }
        EXPECT_TRUE(readFile(path) == before) << "a refused edit changed the file";
        EXPECT_FALSE(fs::exists(io::journalPath(path)));
    }
}

TEST(JetUpdate, ZeroLengthTextIsRefusedWhereAccessDisallowsIt) {
    MORVELA_REQUIRE_SHARED();
    // "Allow zero length" is No for these columns in their tables' catalogue rows; the
    // grid turns an empty cell into Null, a program can still give "".
    struct Case {
        const char* file;
        const char16_t* table;
        int col;
        const char* message;
    };
    const Case cases[] = {
        {"jet4-rc4-encoded.mdb", u"Table1", 1, "“col1”列不允许空字符串"},
        {"jet4-cn-stale-row-count.mdb", u"Notepad", 2, "“comments”列不允许空字符串"},
        {"jet3-rc4-encoded.mdb", u"Table1", 1, "“col1”列不允许空字符串"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        copyFixture(fixturesDir() / "mdb" / c.file, dir.path());
        const std::string path = dir / c.file;
        const std::string before = readFile(path);
        auto db = openMdb(path);
        auto rs = db->OpenRecordset(c.table);
        rs->Edit();
        rs->Fields()(c.col).SetValue(std::u16string());
        try {
            rs->Update();
            ADD_FAILURE() << "\"\" was written";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.number(), err::DataTypeMismatch);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        db->Close();
        EXPECT_TRUE(readFile(path) == before);
        EXPECT_TRUE(setCell(path, c.table, 0, c.col, u"").isNull());  // Null stays allowed
    }
}

TEST(JetUpdate, RequiredColumnRefusesNull) {
    MORVELA_REQUIRE_SHARED();
    TempDir dir;
    copyFixture(fixturesDir() / "mdb" / kBasic4, dir.path());
    const std::string path = dir / kBasic4;
    // Table1's properties in its catalogue row (LvProp, kept on a long-value page): column
    // D's "Required" property, a Boolean (09 00 01 01, name 15, one byte), made Yes.
    std::string bytes = readFile(path);
    const size_t at = 122270 - 8;
    ASSERT_EQ(bytes.substr(at, 9), std::string("\x09\x00\x01\x01\x0f\x00\x01\x00\x00", 9));
    bytes[at + 8] = 1;
    writeFile(path, bytes);
    const std::string before = readFile(path);
    try {
        setCell(path, u"Table1", 0, 3, u"");
        ADD_FAILURE() << "Null was written to a required column";
    } catch (const EngineError& e) {
        EXPECT_EQ(std::string(e.what()), "“D”列是必填字段,不能为空");
    }
    EXPECT_TRUE(readFile(path) == before);
    EXPECT_EQ(setCell(path, u"Table1", 0, 3, u"77"), Value(int16_t{77}));
    // Its neighbour keeps Access's default, Null allowed.
    EXPECT_TRUE(setCell(path, u"Table1", 0, 4, u"").isNull());
}

TEST(JetUpdate, ReadOnlyFileShowsItsRowsAndRefusesEdits) {
    MORVELA_REQUIRE_SHARED();
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    copyFixture(fixturesDir() / "mdb" / kBasic4, dir.path());
    const std::string path = dir / kBasic4;
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = readFile(path);
    const int status = runUnprivileged([&] {
        try {
            auto db = openMdb(path);
            auto rs = db->OpenRecordset(u"Table1");
            if (rs->Fields()(0).Value() != Value(std::u16string(u"abcdefg"))) return 1;
            rs->Edit();
            rs->Fields()(2).SetValue(uint8_t{9});
            try {
                rs->Update();
                return 2;
            } catch (const EngineError& e) {
                if (e.number() != err::NotUpdatable || std::string(e.what()) != "文件只读,不能修改") return 3;
            }
            return rs->Fields()(0).Value() == Value(std::u16string(u"abcdefg")) ? 0 : 4;
        } catch (const EngineError&) {
            return 5;
        }
    });
    if (status < 0) GTEST_SKIP() << "cannot run a child without privileges here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(path), before);
}

TEST(JetUpdate, CrashAtEveryStepLeavesTheOldOrTheNewRow) {
    MORVELA_REQUIRE_SHARED();
    struct Case {
        const char* file;
        int col;
        const char16_t* text;
        Value value;
    };
    const Case cases[] = {
        {"jet4-moved-rows.mdb", 0, u"崩溃前写入的较长文本", std::u16string(u"崩溃前写入的较长文本")},
        {"jet4-rc4-encoded.mdb", 1, u"crash", std::u16string(u"crash")},
    };
    for (const auto& c : cases) {
        for (const io::WriteStep step : kAllSteps) {
            SCOPED_TRACE(std::string(c.file) + " after " + io::writeStepName(step));
            TempDir dir;
            copyFixture(fixturesDir() / "mdb" / c.file, dir.path());
            const std::string path = dir / c.file;
            const Snapshot before = snapshot(path);
            Snapshot after = before;
            after[u"Table1"][0][static_cast<size_t>(c.col)] = c.value;
            {
                CrashAt crash(step);
                EXPECT_THROW(setCell(path, u"Table1", 0, c.col, c.text), SimulatedCrash);
            }
            expectSame(snapshot(path), step == io::WriteStep::JournalRemoved ? after : before);
            EXPECT_FALSE(fs::exists(io::journalPath(path)));
            setCell(path, u"Table1", 0, c.col, c.text);
            expectSame(snapshot(path), after);
        }
    }
}

// A file opened by a symbolic link is edited with its journal beside the file itself:
// a crash through the link is undone by the next open under the file's own name, which
// leaves no journal for a later open by the link to put over newer edits.
TEST(JetUpdate, AnEditThroughALinkIsJournaledBesideTheFileItLeadsTo) {
    MORVELA_REQUIRE_SHARED();
    TempDir dir;
    const fs::path real = dir.path() / "real", view = dir.path() / "view";
    fs::create_directory(real);
    fs::create_directory(view);
    copyFixture(fixturesDir() / "mdb" / "jet4-moved-rows.mdb", real);
    const std::string path = real / "jet4-moved-rows.mdb", link = view / "link.mdb";
    fs::create_symlink("../real/jet4-moved-rows.mdb", link);
    const Snapshot before = snapshot(path);
    {
        CrashAt crash(io::WriteStep::DataWritten);
        EXPECT_THROW(setCell(link, u"Table1", 0, 0, u"崩溃前经链接写入"), SimulatedCrash);
    }
    EXPECT_FALSE(fs::exists(io::journalPath(link)));
    expectSame(snapshot(path), before);
    EXPECT_FALSE(fs::exists(io::journalPath(path)));
    EXPECT_EQ(setCell(link, u"Table1", 0, 0, u"经链接写入"), Value(std::u16string(u"经链接写入")));
    EXPECT_EQ(snapshot(path)[u"Table1"][0][0], Value(std::u16string(u"经链接写入")));
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST(JetUpdate, OtherRecordsetsOfTheFileReadTheRewrittenRow) {
    MORVELA_REQUIRE_SHARED();
    TempDir dir;
    const char* file = "jet4-moved-rows.mdb";
    copyFixture(fixturesDir() / "mdb" / file, dir.path());
    auto db = openMdb(dir / file);
    auto writer = db->OpenRecordset(u"Table1");
    auto reader = db->OpenRecordset(u"Table1");
    reader->Move(1);
    EXPECT_EQ(reader->Fields()(0).Value(), Value(std::u16string(u"row2col1")));
    // The row grows, so its bytes move within the page under the other recordset.
    writer->Move(1);
    writer->Edit();
    writer->Fields()(0).SetValue(std::u16string(u"a much longer first column"));
    writer->Update();
    reader->MoveFirst();
    reader->Move(1);
    EXPECT_EQ(reader->Fields()(0).Value(), Value(std::u16string(u"a much longer first column")));
    EXPECT_EQ(reader->Fields()(1).Value(), Value(std::u16string(u"row2col3")));
    db->Close();
}

TEST(JetUpdate, Jet3RowGrowingPast256BytesGetsItsJumpTable) {
    MORVELA_REQUIRE_SHARED();
    TempDir dir;
    const char* file = "jet3-sparse-text.mdb";
    copyFixture(fixturesDir() / "mdb" / file, dir.path());
    const std::string path = dir / file;
    Snapshot expected = snapshot(path);
    // Jet 3 keeps one-byte variable offsets; past 256 bytes the jump table says which
    // offsets lie in which 256-byte stretch.
    std::vector<std::string> shown;
    for (int col = 0; col < 9; ++col) {
        std::u16string value(static_cast<size_t>(30 + col), static_cast<char16_t>(u'a' + col));
        setCell(path, u"Table1", 3, col, value);
        expected[u"Table1"][3][static_cast<size_t>(col)] = value;
        shown.push_back("\"" + text::toUtf8(value) + "\"");
    }
    expectSame(snapshot(path), expected);
    if (const auto rows = mdbExport(path, "Table1", false)) {
        ASSERT_GT(rows->size(), 4u);
        std::string line;
        for (size_t i = 0; i < shown.size(); ++i) line += (i ? "," : "") + shown[i];
        EXPECT_EQ((*rows)[4], line);
    }
}

TEST(JetUpdate, Jet3RowLongerThanItsPageIsRefused) {
    MORVELA_REQUIRE_SHARED();
    // Access lets a Jet 3 table hold more text than a 2 KB page: here the nine text
    // columns of 50 bytes widened to 255 (and, in a damaged definition, to 600). An edit
    // whose row would not fit a page is refused and leaves the file as it was.
    const char* file = "jet3-sparse-text.mdb";
    uint32_t tdef = 0;
    {
        auto db = openJetFile((fixturesDir() / "mdb" / file).string(), OpenOptions{});
        auto table = db->openTable(u"Table1");
        tdef = dynamic_cast<jet::JetTable&>(*table).definition().page;
        db->close();
    }
    struct Case {
        uint16_t width;
        int columns;  // set in one edit
        bool fits;
    };
    for (const Case c : {Case{255, 6, true}, Case{255, 9, false}, Case{600, 5, false}}) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns of " + std::to_string(c.width) + " bytes");
        TempDir dir;
        std::string bytes;
        const std::string path = damagedCopy(
            dir, file,
            [&](std::string& f) {
                const size_t base = size_t{tdef} * 2048;
                const auto u16 = [&](size_t at) {
                    return static_cast<size_t>(static_cast<uint8_t>(f[at]) | static_cast<uint8_t>(f[at + 1]) << 8);
                };
                const size_t first = base + 43 + 8 * u16(base + 31);
                for (size_t i = 0; i < u16(base + 25); ++i) {
                    const size_t d = first + 18 * i;
                    if (f[d] != 10 || u16(d + 16) != 50) continue;
                    f[d + 16] = static_cast<char>(c.width & 0xFF);
                    f[d + 17] = static_cast<char>(c.width >> 8);
                }
            },
            bytes);
        const auto valueOf = [&](int col) { return std::u16string(c.width, static_cast<char16_t>(u'a' + col)); };
        auto db = openMdb(path);
        auto rs = db->OpenRecordset(u"Table1");
        rs->Edit();
        for (int col = 0; col < c.columns; ++col) rs->Fields()(col).SetValue(Value(valueOf(col)));
        if (c.fits) {
            rs->Update();
            for (int col = 0; col < c.columns; ++col) EXPECT_EQ(rs->Fields()(col).Value(), Value(valueOf(col)));
        } else {
            try {
                rs->Update();
                ADD_FAILURE() << "a row longer than a 2 KB page was written";
            } catch (const EngineError& e) {
                EXPECT_NE(std::string(e.what()).find("这一行太长,一页放不下,不能修改"), std::string::npos) << e.what();
            }
        }
        db->Close();
        if (!c.fits) EXPECT_TRUE(readFile(path) == bytes) << "a refused edit changed the file";
    }
}

TEST(JetUpdate, DamagedRowOrPageIsRefusedAndLeftAsItIs) {
    MORVELA_REQUIRE_SHARED();
    const char* file = "jet4-moved-rows.mdb";
    // Where row 1 lies, found through the reader.
    uint32_t page = 0;
    uint16_t slot = 0;
    {
        OpenOptions options;
        auto db = openJetFile((fixturesDir() / "mdb" / file).string(), options);
        auto table = db->openTable(u"Table1");
        table->count();
        const RowId row = table->rowAt(1);
        page = static_cast<uint32_t>(row >> 16);
        slot = static_cast<uint16_t>(row & 0xFFFF);
        db->close();
    }
    const size_t pageSize = 4096, slotTable = 14;
    struct Damage {
        const char* what;
        std::function<void(std::string&)> apply;
    };
    const auto u16 = [](const std::string& s, size_t at) {
        return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
    };
    const size_t base = page * pageSize;
    const Damage damages[] = {
        {"the row's variable count runs past the row",
         [&](std::string& f) {
             const size_t start = u16(f, base + slotTable + 2 * slot) & 0x1FFF;
             const size_t end = slot == 0 ? pageSize : (u16(f, base + slotTable + 2 * (slot - 1)) & 0x1FFF);
             const size_t n = u16(f, base + start), nm = (n + 7) / 8;
             f[base + end - nm - 2] = '\xFF';
             f[base + end - nm - 1] = '\x7F';
         }},
        {"the slot table claims more slots than the page holds",
         [&](std::string& f) {
             f[base + 12] = '\xFF';
             f[base + 13] = '\x0F';
         }},
        {"the row's offset points into the slot table",
         [&](std::string& f) {
             f[base + slotTable + 2 * slot] = 4;
             f[base + slotTable + 2 * slot + 1] = 0;
         }},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        TempDir dir;
        std::string bytes;
        const std::string path = damagedCopy(dir, file, d.apply, bytes);
        try {
            setCell(path, u"Table1", 1, 0, u"x");
            ADD_FAILURE() << "the edit was accepted";
        } catch (const EngineError& e) {
            EXPECT_TRUE(e.number() == err::Corrupt || e.number() == err::NotUpdatable) << e.number() << " " << e.what();
        }
        EXPECT_TRUE(readFile(path) == bytes) << "a damaged file was changed";
    }
}

// A damaged definition that gives two fixed columns overlapping places, or two columns
// one null-mask bit: an edit of one that would change the other too is refused and the
// file left as it is; the table's other columns still take edits.
TEST(JetUpdate, EditOfAColumnSharingItsPlaceWithAnotherIsRefused) {
    MORVELA_REQUIRE_SHARED();
    // The definition page and each column's descriptor (matched by column number).
    uint32_t tdef = 0;
    std::vector<jet::JetColumn> columns;
    {
        auto db = openJetFile((fixturesDir() / "mdb" / kBasic4).string(), OpenOptions{});
        auto table = db->openTable(u"Table1");
        const auto& def = dynamic_cast<jet::JetTable&>(*table).definition();
        tdef = def.page;
        columns = def.columns;
        db->close();
    }
    const auto u16 = [](const std::string& s, size_t at) {
        return static_cast<size_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
    };
    const auto descriptorOf = [&](const std::string& f, uint16_t number) {
        const size_t base = size_t{tdef} * 4096;
        const size_t realIndexes = u16(f, base + 51);
        const size_t first = base + 63 + 12 * realIndexes;
        for (size_t i = 0; i < u16(f, base + 45); ++i)
            if (u16(f, first + 25 * i + 5) == number) return first + 25 * i;
        return size_t{0};
    };
    ASSERT_GE(columns.size(), 7u);
    const jet::JetColumn& edited = columns[4];  // Long
    const jet::JetColumn& other = columns[6];   // DateTime
    ASSERT_TRUE(edited.fixed() && other.fixed());
    struct Damage {
        const char* what;
        std::function<void(std::string&)> apply;
        const char16_t* text;  // set in the edited column
    };
    const Damage damages[] = {
        {"fixed places overlap",
         [&](std::string& f) {
             const size_t d = descriptorOf(f, edited.number);
             f[d + 21] = static_cast<char>(other.fixedOffset & 0xFF);
             f[d + 22] = static_cast<char>(other.fixedOffset >> 8);
         },
         u"123456789"},
        {"one null-mask bit",
         [&](std::string& f) {
             const size_t d = descriptorOf(f, edited.number);
             f[d + 5] = static_cast<char>(other.number & 0xFF);
             f[d + 6] = static_cast<char>(other.number >> 8);
         },
         u""},  // Null: the other column's bit cleared too
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        TempDir dir;
        std::string bytes;
        const std::string path = damagedCopy(dir, kBasic4, d.apply, bytes);
        // Columns are listed by number: the renumbered one may have moved.
        int col = -1;
        {
            auto db = openMdb(path);
            auto rs = db->OpenRecordset(u"Table1");
            for (int i = 0; i < rs->Fields().Count(); ++i)
                if (rs->Fields()(i).Name() == edited.name) col = i;
            db->Close();
        }
        ASSERT_GE(col, 0);
        try {
            setCell(path, u"Table1", 1, col, d.text);
            ADD_FAILURE() << "the edit was accepted";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.number(), err::Corrupt) << e.what();
        }
        EXPECT_TRUE(readFile(path) == bytes) << "a damaged file was changed";
        EXPECT_EQ(setCell(path, u"Table1", 1, 3, u"-1234"), Value(int16_t{-1234}));
    }
}

// SPDX-License-Identifier: MIT
// Edits that need room Jet's pages do not have at hand: long values of any size (a row
// of a long-value page, a chain over as many pages as they need), rows that outgrow
// their page and move, and the pages taken for them from the usage maps or appended.
// After every edit the whole file is reread (the new value there, every other value of
// every table as before), its maps and pages must agree, and mdb-export must see exactly
// the changed cell. Crashes at every write step leave the old or the new file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "data/Engine.h"
#include "data/io/JournaledWrite.h"
#include "data/jet/DataPage.h"
#include "data/jet/JetTable.h"
#include "data/jet/PageFile.h"
#include "data/text/Utf.h"
#include "tests/data/edit/EditSupport.h"
#include "tests/data/edit/JetFileCheck.h"

using namespace morvela;
using namespace morvela::testing;
namespace fs = std::filesystem;

namespace {

Snapshot snapshot(const std::string& path) { return snapshotOf(openMdb(path), true); }

// Sets one value through a recordset, as the grid does, without a text form in between.
void setValue(const std::string& path, const std::u16string& table, int64_t pos, int col, const Value& v) {
    auto db = openMdb(path);
    auto rs = db->OpenRecordset(table);
    rs->Move(pos);
    rs->Edit();
    rs->Fields()(col).SetValue(v);
    rs->Update();
    db->Close();
}

// mdb-export's rows before and after differ in exactly one row, which holds `piece`
// (rows compared as sets: mdb-export lists a moved row where its bytes are).
void expectOneRowChanged(const std::optional<std::vector<std::string>>& before,
                         const std::optional<std::vector<std::string>>& after, const std::string& piece) {
    if (!before || !after) return;  // mdbtools not installed
    ASSERT_EQ(after->size(), before->size());
    std::vector<std::string> a = *before, b = *after;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::vector<std::string> gone, added;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(gone));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(added));
    ASSERT_EQ(gone.size(), 1u);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_NE(added[0].find(piece), std::string::npos) << added[0].substr(0, 200);
}

std::u16string repeated(const std::u16string& unit, size_t count) {
    std::u16string s;
    s.reserve(unit.size() * count);
    for (size_t i = 0; i < count; ++i) s += unit;
    return s;
}

Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    return b;
}

struct LongCase {
    const char* file;
    const char16_t* table;
    int64_t pos;
    int col;
    Value value;
    const char* exported;  // a piece of mdb-export's row afterwards; empty: not compared
};

}  // namespace

TEST(JetGrowth, LongValuesOfAnySizeAreWrittenOnTheirOwnPages) {
    MORVELA_REQUIRE_SHARED();
    const std::u16string ascii = repeated(u"Memo text, compressible. ", 120);  // 3,000 characters
    const std::u16string chinese = repeated(u"长篇备注", 750);                 // 6,000 bytes: a chain of two
    const std::u16string huge = repeated(u"十兆字节的备注", 750000);           // 10.5 MB: 2,579 pages
    const LongCase cases[] = {
        {"jet4-cn-long-memo.mdb", u"jiameng", 5, 2, Value(ascii), "Memo text, compressible. Memo"},
        {"jet4-cn-long-memo.mdb", u"jiameng", 0, 2, Value(chinese), "长篇备注长篇备注"},
        {"jet4-numeric.mdb", u"test", 0, 0, Value(chinese), "长篇备注长篇备注"},
        {"jet4-cn-long-memo.mdb", u"news", 1, 3, Value(ascii), "Memo text, compressible. Memo"},
        {"jet3-74-columns-ole.mdb", u"MSP_PROJECTS", 0, 2, Value(std::u16string(5000, u'x')), "xxxxxxxxxx"},
        {"jet3-ole-pictures.mdb", u"tbl_images", 1, 2, Value(pattern(30000)), ""},
        {"jet4-cn-long-memo.mdb", u"news", 0, 3, Value(huge), "十兆字节的备注十兆字节的备注"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + text::toUtf8(c.table) + " row " + std::to_string(c.pos));
        TempDir dir;
        const std::string path = fixtureCopy(dir, c.file);
        const auto exportedBefore = c.exported[0] ? mdbExport(path, text::toUtf8(c.table), false) : std::nullopt;
        Snapshot expected = snapshot(path);
        ASSERT_GT(expected[c.table].size(), static_cast<size_t>(c.pos));
        expected[c.table][static_cast<size_t>(c.pos)][static_cast<size_t>(c.col)] = c.value;
        ASSERT_NO_THROW(setValue(path, c.table, c.pos, c.col, c.value));
        expectSame(snapshot(path), expected);
        EXPECT_EQ(jetFileProblems(path), std::vector<std::string>{});
        if (c.exported[0])
            expectOneRowChanged(exportedBefore, mdbExport(path, text::toUtf8(c.table), false), c.exported);
    }
}

TEST(JetGrowth, CompressibleMemoTextIsStoredCompressed) {
    MORVELA_REQUIRE_SHARED();
    TempDir dir;
    const char* file = "jet4-cn-long-memo.mdb";
    const std::string path = fixtureCopy(dir, file);
    struct Case {
        std::u16string text;
        bool compressed;
    };
    const Case cases[] = {
        {repeated(u"plain ASCII ", 300), true}, {repeated(u"Grüße, ", 300), true},
        {repeated(u"abc长篇def", 300), true},  // runs of both kinds
        {repeated(u"长篇备注", 300), false},   // nothing to gain
        {repeated(u"a\u4e00b", 300), false},   // U+4E00's low byte would read as a switch
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::toUtf8(c.text.substr(0, 12)));
        setValue(path, u"news", 1, 3, Value(c.text));
        OpenOptions options;
        auto db = openJetFile(path, options);
        auto table = std::dynamic_pointer_cast<jet::JetTable>(db->openTable(u"news"));
        table->count();
        std::string stored;
        ASSERT_TRUE(table->storedText(table->rowAt(1), 3, stored));
        EXPECT_EQ(stored.rfind("\xFF\xFE", 0) == 0, c.compressed);
        Value v;
        table->read(table->rowAt(1), 3, v);
        EXPECT_EQ(v, Value(c.text));
        db->close();
    }
    EXPECT_EQ(jetFileProblems(path), std::vector<std::string>{});
}

TEST(JetGrowth, ReplacedLongValuesGiveTheirPagesBack) {
    MORVELA_REQUIRE_SHARED();
    TempDir dir;
    const char* file = "jet4-cn-long-memo.mdb";
    const std::string path = fixtureCopy(dir, file);
    // Ten values of 200 KB, each replacing the one before: the freed pages are taken again.
    setValue(path, u"jiameng", 0, 2, Value(std::u16string(100000, u'初')));
    const auto first = fs::file_size(path);
    for (int i = 0; i < 10; ++i)
        setValue(path, u"jiameng", 0, 2, Value(std::u16string(100000, static_cast<char16_t>(u'甲' + i))));
    EXPECT_LE(fs::file_size(path), first + 2 * 4096);
    // Cleared, the value's pages are free again: a value as long takes them back.
    setValue(path, u"jiameng", 0, 2, Value(Null{}));
    setValue(path, u"news", 1, 3, Value(std::u16string(100000, u'乙')));
    EXPECT_LE(fs::file_size(path), first + 2 * 4096);
    EXPECT_EQ(jetFileProblems(path), std::vector<std::string>{});
}

TEST(JetGrowth, RowsThatOutgrowTheirPageMoveAndKeepTheirPlace) {
    MORVELA_REQUIRE_SHARED();
    for (const char* file : {"jet4-moved-rows.mdb", "jet3-sparse-text.mdb"}) {
        SCOPED_TRACE(file);
        TempDir dir;
        const std::string path = fixtureCopy(dir, file);
        const bool jet3 = std::string(file).rfind("jet3", 0) == 0;
        Snapshot expected = snapshot(path);
        const size_t rows = expected[u"Table1"].size();
        int64_t count = 0;
        {
            auto db = openMdb(path);
            auto rs = db->OpenRecordset(u"Table1");
            rs->MoveLast();
            count = rs->RecordCount();
            db->Close();
        }
        // Every text column of every row made as long as it may be: the page overflows.
        const int columns = static_cast<int>(expected[u"Table1"][0].size());
        for (size_t pos = 0; pos < rows; ++pos) {
            for (int col = 0; col < columns; ++col) {
                auto db = openMdb(path);
                auto rs = db->OpenRecordset(u"Table1");
                const FieldInfo info = rs->Fields()(col).Info();
                db->Close();
                if (info.type != DataType::Text) continue;
                const std::u16string full(static_cast<size_t>(info.size), jet3 ? static_cast<char16_t>(u'a' + col)
                                                                               : static_cast<char16_t>(u'甲' + col));
                const auto exportedBefore = mdbExport(path, "Table1", false);
                ASSERT_NO_THROW(setValue(path, u"Table1", static_cast<int64_t>(pos), col, Value(full)));
                expected[u"Table1"][pos][static_cast<size_t>(col)] = full;
                expectOneRowChanged(exportedBefore, mdbExport(path, "Table1", false), text::toUtf8(full));
            }
        }
        expectSame(snapshot(path), expected);
        EXPECT_EQ(jetFileProblems(path), std::vector<std::string>{});
        // Shrunk again, a moved row stays where it went; the count never changed.
        setValue(path, u"Table1", 0, 0, Value(std::u16string(u"short")));
        expected[u"Table1"][0][0] = std::u16string(u"short");
        expectSame(snapshot(path), expected);
        auto db = openMdb(path);
        auto rs = db->OpenRecordset(u"Table1");
        rs->MoveLast();
        EXPECT_EQ(rs->RecordCount(), count);
        db->Close();
        EXPECT_EQ(jetFileProblems(path), std::vector<std::string>{});
    }
}

TEST(JetGrowth, CrashAtEveryStepLeavesTheOldOrTheNewFile) {
    MORVELA_REQUIRE_SHARED();
    struct Case {
        const char* what;
        const char* file;
        const char16_t* table;
        int64_t pos;
        int col;
        Value value;
        std::function<void(const std::string&)> prepare;
        bool grows = false;  // the edit takes a page at the end of the file
    };
    const auto grow = [](const std::string& path) {
        // Fills row 0's page until the next longer value cannot stay there.
        for (int col = 1; col < 9; ++col)
            setValue(path, u"Table1", 0, col, Value(std::u16string(50, static_cast<char16_t>(u'甲' + col))));
    };
    const Case cases[] = {
        {"a chain of long-value rows on new pages", "jet4-cn-long-memo.mdb", u"jiameng", 0, 2,
         Value(std::u16string(30000, u'崩')), nullptr},
        {"a Jet 3 chain replacing another", "jet3-ole-pictures.mdb", u"tbl_images", 1, 2, Value(pattern(30000)),
         nullptr},
        {"a row moved to another page", "jet4-moved-rows.mdb", u"Table1", 1, 0, Value(std::u16string(50, u'移')), grow},
        // Moved by Access to a page with 9 bytes left: moved on and re-pointed.
        {"a moved row re-pointed", "jet4-cn-long-memo.mdb", u"product", 41, 1,
         Value(std::u16string(u"加长的标题加长的标题加长的标题")), nullptr},
        // The table's pages are full: after 21 rows have moved into the one with room, the
        // 22nd moves to a new page.
        {"a row moved to a new page", "jet4-cn-11564-rows.mdb", u"Word", 21, 3, Value(std::u16string(50, u'路')),
         [](const std::string& path) {
             for (int row = 0; row < 21; ++row) setValue(path, u"Word", row, 3, Value(std::u16string(50, u'路')));
         },
         true},
    };
    for (const auto& c : cases) {
        for (const io::WriteStep step : kAllSteps) {
            SCOPED_TRACE(std::string(c.what) + " after " + io::writeStepName(step));
            TempDir dir;
            const std::string path = fixtureCopy(dir, c.file);
            if (c.prepare) c.prepare(path);
            const std::string bytesBefore = readFile(path);
            const Snapshot before = snapshot(path);
            Snapshot after = before;
            after[c.table][static_cast<size_t>(c.pos)][static_cast<size_t>(c.col)] = c.value;
            {
                CrashAt crash(step);
                EXPECT_THROW(setValue(path, c.table, c.pos, c.col, c.value), SimulatedCrash);
            }
            const bool done = step == io::WriteStep::JournalRemoved;
            expectSame(snapshot(path), done ? after : before);
            if (!done) {
                EXPECT_TRUE(readFile(path) == bytesBefore) << "the file was not put back as it was";
            }
            EXPECT_FALSE(fs::exists(io::journalPath(path)));
            EXPECT_EQ(jetFileProblems(path), std::vector<std::string>{});
            setValue(path, c.table, c.pos, c.col, c.value);
            expectSame(snapshot(path), after);
            if (c.grows) {
                EXPECT_GT(readFile(path).size(), bytesBefore.size());
            }
        }
    }
}

TEST(JetGrowth, DamagedChainsAndMapsRefuseTheEditAndKeepTheFile) {
    MORVELA_REQUIRE_SHARED();
    const char* file = "jet4-cn-long-memo.mdb";
    // Where jiameng's row 0 and its memo's definition lie, and the memo column's map.
    size_t definitionAt = 0, mapAt = 0;
    {
        OpenOptions options;
        auto db = openJetFile((fixturesDir() / "mdb" / file).string(), options);
        auto table = std::dynamic_pointer_cast<jet::JetTable>(db->openTable(u"jiameng"));
        table->count();
        const RowId row = table->rowAt(0);
        const jet::RowLayout& layout = table->layoutOf(row);
        const jet::JetColumn& memo = table->definition().columns[2];
        const uint8_t* p = nullptr;
        uint16_t len = 0;
        ASSERT_TRUE(layout.varBytes(memo.varIndex, p, len));
        ASSERT_EQ(p[3] & 0xC0, 0x00) << "the fixture's value is no longer a chain";
        const std::string bytes = readFile(fixturesDir() / "mdb" / file);
        const uint32_t page = jet::JetTable::pageOf(row);
        const uint16_t slot = jet::JetTable::slotOf(row);
        const auto u16 = [&](size_t at) {
            return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
        };
        const size_t rowStart = u16(page * 4096 + 14 + 2 * slot) & 0x1FFF;
        definitionAt = page * 4096 + rowStart + static_cast<size_t>(p - layout.data());
        const jet::RowPointer map = table->definition().longValueMaps.at(memo.number);
        mapAt = map.page * 4096 + (u16(map.page * 4096 + 14 + 2 * map.row) & 0x1FFF);
        db->close();
    }
    struct Damage {
        const char* what;
        std::function<void(std::string&)> apply;
        Value value;
    };
    const auto setPointer = [&](std::string& f, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[definitionAt + 4 + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    const Damage damages[] = {
        {"the chain points to a table definition", [&](std::string& f) { setPointer(f, 2u << 8); },
         Value(std::u16string(u"短"))},
        {"the chain points beyond the end of the file", [&](std::string& f) { setPointer(f, 0xFFFF00u); },
         Value(std::u16string(u"短"))},
        {"the chain's first row points back to itself",
         [&](std::string& f) {
             const auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(f[at])); };
             uint32_t first = 0;
             for (int i = 3; i >= 0; --i) first = first << 8 | byte(definitionAt + 4 + static_cast<size_t>(i));
             const size_t page = (first >> 8) * 4096;
             const size_t entry = page + 14 + 2 * (first & 0xFF);
             const size_t row = page + ((byte(entry) | byte(entry + 1) << 8) & 0x1FFF);
             for (int i = 0; i < 4; ++i) f[row + static_cast<size_t>(i)] = static_cast<char>(first >> (8 * i));
         },
         Value(std::u16string(u"短"))},
        {"the column's usage map is of an unknown kind", [&](std::string& f) { f[mapAt] = 0x07; },
         Value(std::u16string(20000, u'长'))},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        TempDir dir;
        std::string bytes;
        const std::string path = damagedCopy(dir, file, d.apply, bytes);
        try {
            setValue(path, u"jiameng", 1, 2, d.value);  // another row: its memo is sound
            setValue(path, u"jiameng", 0, 2, d.value);
            ADD_FAILURE() << "the edit was accepted";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.number(), err::Corrupt) << e.what();
        }
        if (std::string(d.what).find("map") == std::string::npos) {
            // Only the damaged row's edit is refused: the first edit went through.
            const std::string now = readFile(path);
            EXPECT_EQ(now.substr(definitionAt, 12), bytes.substr(definitionAt, 12));
        } else {
            EXPECT_TRUE(readFile(path) == bytes) << "a damaged file was changed";
        }
        EXPECT_FALSE(fs::exists(io::journalPath(path)));
    }
}

TEST(JetGrowth, ARowMovedBeforeIsRepointedFromItsOwnSlot) {
    MORVELA_REQUIRE_SHARED();
    // product's row 41 was moved by Access to page 103, which has 9 bytes left; its own
    // slot is row 21 of page 188.
    TempDir dir;
    const std::string path = fixtureCopy(dir, "jet4-cn-long-memo.mdb");
    const auto locate = [&](uint32_t page, uint16_t slot) {
        jet::PageFile file(path);
        file.configure(4096, 0);
        return jet::locateRow([&](uint32_t n) { return file.page(n); }, jet::kJet4Format, page, slot);
    };
    const jet::RowLocation before = locate(188, 21);
    ASSERT_TRUE(before.moved);
    ASSERT_EQ(before.page, 103u);
    Snapshot expected = snapshot(path);
    const auto exportedBefore = mdbExport(path, "product", false);
    Value title = expected[u"product"][41][1];
    const std::u16string longer =
        (title.is<std::u16string>() ? title.as<std::u16string>() : u"") + u"加长的标题加长的标题";
    setValue(path, u"product", 41, 1, Value(longer));
    expected[u"product"][41][1] = longer;
    expectSame(snapshot(path), expected);
    const jet::RowLocation after = locate(188, 21);
    EXPECT_TRUE(after.moved);
    EXPECT_NE(after.page, 103u);
    {
        jet::PageFile file(path);
        file.configure(4096, 0);
        EXPECT_EQ(jet::slotEntry(file.page(103), jet::kJet4Format, 0) & jet::kSlotFlags, jet::kSlotDeleted);
    }
    EXPECT_EQ(jetFileProblems(path), std::vector<std::string>{});
    expectOneRowChanged(exportedBefore, mdbExport(path, "product", false), text::toUtf8(longer));
}

// SPDX-License-Identifier: MIT
// The room text takes in a Jet 4 row: where a column allows Unicode compression, Latin
// text is stored compressed, as Access stores it, so a row Access holds on a page is
// not refused as too long.
#include <gtest/gtest.h>

#include "data/Engine.h"
#include "data/io/Coding.h"
#include "data/jet/JetTable.h"
#include "data/text/Utf.h"
#include "tests/data/edit/EditSupport.h"
#include "tests/data/edit/JetFileCheck.h"

using namespace morvela;
using namespace morvela::testing;

namespace {

uint32_t definitionPage(const std::string& path, const std::u16string& table) {
    auto db = openJetFile(path, {});
    auto t = std::dynamic_pointer_cast<jet::JetTable>(db->openTable(table));
    const uint32_t page = t->definition().page;
    db->close();
    return page;
}

}  // namespace

TEST(JetTextRoom, LatinTextInCompressibleColumnsFillsARowAccessHolds) {
    MORVELA_REQUIRE_SHARED();
    // xy_articledetail has ten Text(255) columns that do not allow compression; with
    // the flag set on each (byte 16 of the column's descriptor), Access would store 255
    // Latin characters in 257 bytes, the ten in about 2,600, well within a page. Plain
    // UTF-16 they would take 5,100 and be refused.
    TempDir dir;
    const std::u16string table = u"xy_articledetail";
    const std::string path = fixtureCopy(dir, "jet4-cn-cms-28-tables.mdb");
    const uint32_t tdef = definitionPage(path, table);
    std::string bytes = readFile(path);
    const size_t at = size_t{tdef} * 4096;
    ASSERT_EQ(readU32(reinterpret_cast<const uint8_t*>(bytes.data() + at + 4)), 0u);  // one page
    const auto* page = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    const uint16_t columns = readU16(page + 45);
    const size_t descriptors = 63 + 12 * size_t{readU32(page + 51)};
    std::vector<int> text;  // the Text columns (numbered as the fields, no column deleted)
    for (uint16_t i = 0; i < columns; ++i) {
        const size_t d = at + descriptors + 25 * size_t{i};
        if (static_cast<uint8_t>(bytes[d]) != 0x0A) continue;
        bytes[d + 16] = static_cast<char>(bytes[d + 16] | 0x01);
        text.push_back(readU16(page + descriptors + 25 * size_t{i} + 5));
    }
    ASSERT_EQ(text.size(), 10u);
    writeFile(path, bytes);

    Snapshot expected = snapshotOf(openMdb(path), true);
    const std::u16string latin(255, u'x');
    for (const int col : text) {
        SCOPED_TRACE(col);
        ASSERT_NO_THROW(setCellOf(openMdb(path), table, 5, col, latin));
        expected[table][5][static_cast<size_t>(col)] = latin;
    }
    expectSame(snapshotOf(openMdb(path), true), expected);
    EXPECT_EQ(jetFileProblems(path), std::vector<std::string>{});
    // mdb-export reads the row with every column filled.
    if (const auto rows = mdbExport(path, "xy_articledetail", false)) {
        const std::string quoted = "\"" + std::string(255, 'x') + "\"";
        size_t full = 0;
        for (const auto& r : *rows) {
            size_t n = 0;
            for (size_t p = 0; (p = r.find(quoted, p)) != std::string::npos; p += quoted.size()) ++n;
            full += n == text.size();
        }
        EXPECT_EQ(full, 1u);
    }
    // Chinese text does not compress: the same row of it grows too long for a page, as
    // in Access, and the edit that would pass the page is refused without a change.
    const std::u16string chinese(255, u'汉');
    bool refused = false;
    for (const int col : text) {
        const std::string before = readFile(path);
        try {
            setCellOf(openMdb(path), table, 6, col, chinese);
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find("这一行太长"), std::string::npos) << e.what();
            EXPECT_EQ(readFile(path), before);
            refused = true;
            break;
        }
    }
    EXPECT_TRUE(refused);
}

// SPDX-License-Identifier: MIT
// The index pages Jet wrote in the fixtures, read back: every index of every table
// (system tables included) walks from its root over exactly the live rows, and every
// key this program computes for a row's values equals the one Jet stored.
#include <gtest/gtest.h>

#include <filesystem>

#include "data/jet/index/IndexKey.h"
#include "data/jet/index/IndexPage.h"
#include "tests/common/Fixtures.h"
#include "tests/data/jet/IndexCheck.h"

using namespace morvela;
using namespace morvela::jet;
using namespace morvela::testing;
namespace fs = std::filesystem;

namespace {

struct FixtureFile {
    const char* path;  // below fixtures/
    const char* password;
    int textCodePage;
    size_t minKeys;  // keys that must be computed and matched, at least
};

// The keys the fixtures hold that this program must compute: all but text with
// characters no key shows, and text under other sort orders.
const FixtureFile kFiles[] = {
    {"index/jet4-index-two-level.mdb", "", 0, 500},
    {"index/jet4-index-unique-ignore-nulls.mdb", "", 0, 150},
    {"index/jet4-index-pk-fk.mdb", "", 0, 200},
    {"index/jet4-index-big-empty.mdb", "", 0, 80},
    {"index/jet4-index-cursor-empty.mdb", "", 0, 90},
    {"mdb/jet3-index-codes.mdb", "", 0, 3000},
    {"mdb/jet3-basic-types.mdb", "", 0, 100},
    {"mdb/jet3-74-columns-ole.mdb", "", 0, 100},
    {"mdb/jet3-gbk-scores-1252-header.mdb", "", 936, 100},
    {"mdb/jet3-gbk-booklist-1252-header.mdb", "", 936, 20},
    {"mdb/jet3-gbk-students.mdb", "", 0, 100},
    {"mdb/jet3-queries.mdb", "", 0, 200},
    {"mdb/jet3-rc4-encoded.mdb", "", 0, 100},
    {"mdb/jet3-sparse-text.mdb", "", 0, 80},
    {"mdb/jet3-ole-pictures.mdb", "", 0, 80},
    {"mdb/jet4-basic-types.mdb", "", 0, 100},
    {"mdb/jet4-74-columns-ole.mdb", "", 0, 70},
    {"mdb/jet4-unicode-compression.mdb", "", 0, 250},
    {"mdb/jet4-cn-11564-rows.mdb", "", 0, 11564},
    {"mdb/jet4-cn-cms-28-tables.mdb", "", 0, 2000},
    {"mdb/jet4-cn-long-memo.mdb", "", 0, 500},
    {"mdb/jet4-cn-stale-row-count.mdb", "", 0, 150},
    {"mdb/jet4-cn-password.mdb", "15615252266", 0, 100},
    {"mdb/jet4-password.mdb", "password", 0, 80},
    {"mdb/jet4-moved-rows.mdb", "", 0, 80},
    {"mdb/jet4-deleted-column.mdb", "", 0, 80},
    {"mdb/jet4-numeric.mdb", "", 0, 80},
    {"mdb/jet4-queries.mdb", "", 0, 200},
    {"mdb/jet4-rc4-encoded.mdb", "", 0, 80},
    {"mdb/jet4-empty.mdb", "", 0, 20},
};

}  // namespace

TEST(JetIndex, EveryFixtureIndexListsEveryLiveRowUnderTheKeyWeCompute) {
    MORVELA_REQUIRE_SHARED();
    size_t total = 0, computed = 0;
    std::map<std::string, size_t> unsupported;
    for (const auto& file : kFiles) {
        SCOPED_TRACE(file.path);
        const fs::path path = fixturesDir() / file.path;
        const IndexReport r = checkAllIndexes(path.string(), file.password, file.textCodePage);
        for (const auto& p : r.problems) ADD_FAILURE() << p;
        EXPECT_GE(r.keysComputed, file.minKeys);
        total += r.entries;
        computed += r.keysComputed;
        for (const auto& [why, n] : r.unsupported) unsupported[why] += n;
    }
    std::cout << "index entries " << total << ", keys computed and matched " << computed << "\n";
    for (const auto& [why, n] : unsupported) std::cout << "  no key: " << why << " (" << n << ")\n";
}

// Pages put together again from their entries are the pages Jet wrote (prefix and
// free count included), except for the choice of prefix, which Jet made on its own.
TEST(JetIndex, PagesRebuiltFromTheirEntriesKeepEveryEntry) {
    MORVELA_REQUIRE_SHARED();
    for (const char* name :
         {"index/jet4-index-two-level.mdb", "mdb/jet3-index-codes.mdb", "mdb/jet4-cn-11564-rows.mdb"}) {
        SCOPED_TRACE(name);
        PageFile file((fixturesDir() / name).string());
        const JetHeader h = readHeader(file);
        file.configure(h.format->pageSize, h.databaseKey);
        size_t pages = 0;
        for (uint32_t n = 1; n < file.pageCount(); ++n) {
            const uint8_t* p = file.page(n);
            if (p[0] != index::kPageIndexLeaf && p[0] != index::kPageIndexNode) continue;
            const index::IndexPage page = index::parseIndexPage(*h.format, p, n);
            const auto rebuilt = index::buildIndexPage(*h.format, page);
            ASSERT_TRUE(rebuilt) << "page " << n;
            const index::IndexPage again = index::parseIndexPage(*h.format, rebuilt->data(), n);
            ASSERT_EQ(again.entries.size(), page.entries.size());
            for (size_t i = 0; i < page.entries.size(); ++i) {
                EXPECT_EQ(index::compareEntries(again.entries[i], page.entries[i]), 0);
                EXPECT_EQ(again.entries[i].child, page.entries[i].child);
            }
            EXPECT_EQ(again.prev, page.prev);
            EXPECT_EQ(again.next, page.next);
            EXPECT_EQ(again.tail, page.tail);
            // A page Jet stored whole is rebuilt byte for byte up to the end of its entries
            // (Jet leaves old bytes in the free space after them).
            if (p[index::indexPageLayout(*h.format).prefix] == 0) {
                const size_t end = h.format->pageSize - (p[2] | (p[3] << 8));
                EXPECT_TRUE(std::equal(rebuilt->begin(), rebuilt->begin() + static_cast<long>(end), p)) << "page " << n;
            }
            ++pages;
        }
        EXPECT_GT(pages, 0u);
    }
}

// Damaged pages are refused with the page named, never read past.
TEST(JetIndex, DamagedIndexPagesAreRefused) {
    const JetFormat& f = kJet4Format;
    index::IndexPage leaf;
    leaf.owner = 7;
    for (int i = 0; i < 3; ++i) {
        index::IndexEntry e;
        e.key = {0x7F, 0x80, 0x00, 0x00, static_cast<uint8_t>(i)};
        e.page = 9;
        e.row = static_cast<uint8_t>(i);
        leaf.entries.push_back(e);
    }
    const std::vector<uint8_t> good = *index::buildIndexPage(f, leaf);
    EXPECT_EQ(index::parseIndexPage(f, good.data(), 5).entries.size(), 3u);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* message;
    };
    const Case cases[] = {
        {"type", [](auto& p) { p[0] = 0x01; }, "not an index page"},
        {"free count", [](auto& p) { p[2] ^= 1; }, "free count"},
        {"order", [](auto& p) { std::swap(p[0x1E0 + 4], p[0x1E0 + 9 + 4]); }, "out of order"},
        {"prefix", [](auto& p) { p[24] = 200; }, "shared prefix"},
        {"entry ends", [](auto& p) { std::fill(p.begin() + 0x1B, p.begin() + 0x1E0, 0xFF); }, "entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> p = good;
        c.damage(p);
        try {
            index::parseIndexPage(f, p.data(), 5);
            ADD_FAILURE() << "accepted";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.number(), err::Corrupt);
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // A tree whose child loops back to the root.
    index::IndexPage node;
    node.type = index::kPageIndexNode;
    node.owner = 7;
    index::IndexEntry e = leaf.entries.back();
    e.child = 5;
    node.entries.push_back(e);
    const std::vector<uint8_t> loop = *index::buildIndexPage(f, node);
    const index::PageReader read = [&](uint32_t) { return loop.data(); };
    EXPECT_THROW(index::walkTree(f, read, 5, 7), EngineError);
}

// Keys of values the fixtures do not hold follow the same rules (hand-checked bytes).
TEST(JetIndex, KeysOfEachKindOfValue) {
    JetColumn c;
    index::ColumnSort general{0, 1033, 0};
    index::KeyContext ctx4{&kJet4Format, 1252, nullptr};
    struct Case {
        uint8_t type;
        Value value;
        bool ascending;
        std::vector<uint8_t> key;
    };
    Guid g;
    for (int i = 0; i < 16; ++i) g.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
    const Case cases[] = {
        {coltype::Long, int32_t{0}, true, {0x7F, 0x80, 0, 0, 0}},
        {coltype::Long, int32_t{-45}, true, {0x7F, 0x7F, 0xFF, 0xFF, 0xD3}},
        {coltype::Long, int32_t{4813}, false, {0x80, 0x7F, 0xFF, 0xED, 0x32}},
        {coltype::Integer, int16_t{3245}, true, {0x7F, 0x8C, 0xAD}},
        {coltype::Byte, uint8_t{199}, true, {0x7F, 0xC7}},
        {coltype::Boolean, true, true, {0x7F, 0x00}},
        {coltype::Boolean, false, false, {0x80, 0x00}},
        {coltype::Double, -1.1, true, {0x7F, 0x40, 0x0E, 0x66, 0x66, 0x66, 0x66, 0x66, 0x65}},
        {coltype::Single, -1.1f, true, {0x7F, 0x40, 0x73, 0x33, 0x32}},
        {coltype::Currency, Currency{-11000}, true, {0x7F, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xD5, 0x08}},
        {coltype::DateTime, Date{3245}, true, {0x7F, 0xC0, 0xA9, 0x5A, 0, 0, 0, 0, 0}},
        {coltype::Guid, g, true, {0x7F, 4, 3, 2, 1, 6, 5, 8, 7, 0x09, 9, 10, 11, 12, 13, 14, 15, 16, 0x08}},
        {coltype::Long, Value{}, false, {0xFF}},
        {coltype::Text, std::u16string(u"Admin"), true, {0x7F, 0x4A, 0x4F, 0x60, 0x59, 0x62, 0x01, 0x00}},
        {coltype::Text, std::u16string(u"row10"), true, {0x7F, 0x69, 0x64, 0x73, 0x38, 0x36, 0x01, 0x00}},
        {coltype::Text, std::u16string(u"Müll"), true, {0x7F, 0x60, 0x6F, 0x5E, 0x5E, 0x01, 0x02, 0x13, 0x00}},
        // An ignored character goes to the last part with its place (one letter before it).
        {coltype::Text,
         std::u16string(u"a-b"),
         true,
         {0x7F, 0x4A, 0x4C, 0x01, 0x01, 0x01, 0x01, 0x80, 0x0B, 0x06, 0x82, 0x00}},
    };
    for (const auto& k : cases) {
        c.type = k.type;
        const index::KeyResult r = index::columnKey(ctx4, c, &general, k.ascending, k.value);
        ASSERT_TRUE(r.ok()) << r.unsupported;
        EXPECT_EQ(hexOf(r.key), hexOf(k.key)) << "type " << int(k.type);
    }
    // What no key shows stays unsupported.
    c.type = coltype::Text;
    index::ColumnSort prc{0, 2052, 0};
    EXPECT_FALSE(index::columnKey(ctx4, c, &prc, true, std::u16string(u"abc")).ok());
    EXPECT_FALSE(index::columnKey(ctx4, c, &general, true, std::u16string(u"€")).ok());
    EXPECT_FALSE(index::columnKey(ctx4, c, &general, true, std::u16string(u"")).ok());
    EXPECT_FALSE(index::columnKey(ctx4, c, &general, false, std::u16string(u"abc")).ok());
    c.type = coltype::Numeric;
    EXPECT_FALSE(index::columnKey(ctx4, c, &general, true, Decimal{}).ok());
    // Jet 3 sorts by the header's code page: GBK text under a 1252 header gets the codes
    // of its bytes read as 1252 (0xB2 0xE2 has no plain code there), any text under 936 none.
    index::KeyContext ctx3{&kJet3Format, 1252, text::CodePage::get(936)};
    c.type = coltype::Text;
    const auto ascii = index::columnKey(ctx3, c, &general, true, std::u16string(u"coco"));
    ASSERT_TRUE(ascii.ok());
    EXPECT_EQ(hexOf(ascii.key), hexOf({0x7F, 0x62, 0x72, 0x62, 0x72, 0x00}));
    const auto desc = index::columnKey(ctx3, c, &general, false, std::u16string(u"row9"));
    ASSERT_TRUE(desc.ok());
    EXPECT_EQ(hexOf(desc.key), hexOf({0x80, 0x8A, 0x8D, 0x84, 0xA0, 0xFF}));
    EXPECT_FALSE(index::columnKey(ctx3, c, &general, true, std::u16string(u"测")).ok());
    // Accents in 4-bit weights per letter ('-' has none): "Éé-à" = E e a, then 0 4 4 3 0.
    index::KeyContext latin{&kJet3Format, 1252, text::CodePage::get(1252)};
    const auto accented = index::columnKey(latin, c, &general, true, std::u16string(u"Éé-à"));
    ASSERT_TRUE(accented.ok()) << accented.unsupported;
    EXPECT_EQ(hexOf(accented.key), hexOf({0x7F, 0x66, 0x66, 0x1E, 0x60, 0x04, 0x43, 0x00}));
    // A digit or a ligature beside an accent: whether it takes a weight is not shown.
    EXPECT_FALSE(index::columnKey(latin, c, &general, true, std::u16string(u"é1")).ok());
    EXPECT_FALSE(index::columnKey(latin, c, &general, true, std::u16string(u"éß")).ok());
    EXPECT_TRUE(index::columnKey(latin, c, &general, true, std::u16string(u"Straße")).ok());
    index::KeyContext gbk{&kJet3Format, 936, text::CodePage::get(936)};
    EXPECT_FALSE(index::columnKey(gbk, c, &general, true, std::u16string(u"coco")).ok());
}

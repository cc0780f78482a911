// SPDX-License-Identifier: MIT
// Usage maps of both kinds, hand-built in a small Jet 4 file, read by the reader (a
// table's pages) and by the allocator (an edit's page set): the pages each lists, the
// errors each gives for a damaged map, and where setting a page's bit writes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "data/EngineError.h"
#include "data/io/Coding.h"
#include "data/io/JournaledWrite.h"
#include "data/jet/JetFormat.h"
#include "data/jet/PageAllocator.h"
#include "data/jet/PageFile.h"
#include "data/jet/PageSet.h"
#include "data/jet/TableDefinition.h"
#include "data/jet/UsageMap.h"
#include "tests/data/edit/EditSupport.h"

using namespace morvela;
using namespace morvela::jet;
using namespace morvela::testing;

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kPages = 8;
constexpr RowPointer kMap{3, 0};                  // the map under test: row 0 of page 3
constexpr uint64_t kPerBitmap = 8 * (kPage - 4);  // pages one bitmap page covers

using Bytes = std::vector<uint8_t>;

// Page 1 holds an inline global map with no free page, page 2 is a table definition,
// pages 4 and 5 are empty usage bitmaps; the map under test is put on page 3.
struct MapFile {
    Bytes bytes = Bytes(kPages * kPage, 0);

    MapFile() {
        dataPage(1, 1, Bytes(69, 0));
        page(2)[0] = kPageTableDef;
        for (const uint32_t n : {4u, 5u}) {
            page(n)[0] = kPageUsageBitmap;
            page(n)[1] = 0x01;
        }
    }
    uint8_t* page(uint32_t n) { return bytes.data() + static_cast<size_t>(n) * kPage; }
    void dataPage(uint32_t n, uint32_t owner, const Bytes& row, uint16_t flags = 0) {
        uint8_t* p = page(n);
        p[0] = kPageData;
        p[1] = 0x01;
        writeU32(p + 4, owner);
        writeU16(p + 12, 1);
        const auto start = static_cast<uint16_t>(kPage - row.size());
        std::copy(row.begin(), row.end(), p + start);
        writeU16(p + 14, static_cast<uint16_t>(start | flags));
        writeU16(p + 2, static_cast<uint16_t>(start - 16));
    }
    void bitmapBit(uint32_t n, uint64_t bit) { page(n)[4 + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8)); }
};

Bytes inlineMap(uint32_t first, std::initializer_list<uint32_t> pages, size_t length = 69) {
    Bytes b(std::max<size_t>(length, 5), 0);
    writeU32(b.data() + 1, first);
    for (const uint32_t p : pages) b[5 + (p - first) / 8] |= static_cast<uint8_t>(1u << ((p - first) % 8));
    b.resize(length);  // a length under 5 cuts the header short
    return b;
}

Bytes referenceMap(std::initializer_list<uint32_t> bitmapPages, size_t extra = 0) {
    Bytes b{kReferenceMapKind};
    for (const uint32_t n : bitmapPages) appendU32(b, n);
    b.insert(b.end(), extra, 0xFF);  // a slot cut short: no page of its own
    return b;
}

std::string written(TempDir& dir, const MapFile& m) {
    const std::string path = dir / "maps.mdb";
    writeFile(path, std::string(m.bytes.begin(), m.bytes.end()));
    return path;
}

// The pages a call lists, or its error as "number: message".
struct Outcome {
    std::vector<uint32_t> pages;
    std::string error;
};

Outcome outcomeOf(const std::function<std::vector<uint32_t>()>& list) {
    try {
        return Outcome{list(), {}};
    } catch (const EngineError& e) {
        return Outcome{{}, std::to_string(e.number()) + ": " + e.what()};
    }
}

Outcome readerSees(const std::string& path) {
    PageFile file(path);
    file.configure(kPage, 0);
    return outcomeOf([&] { return readUsageMap(file, kJet4Format, kMap, 2); });
}

Outcome allocatorSees(const std::string& path) {
    io::JournaledWrite w(path);
    PageSet pages(w, kJet4Format, 0);
    return outcomeOf([&] { return usagemap::pages(pages, kMap); });
}

}  // namespace

TEST(UsageMaps, ReaderAndAllocatorListPagesAndRefuseDamage) {
    const std::string reader = "3049: the usage map of the table on page 2 ";
    const std::string editor = "3049: the usage map in row 0 of page 3 is damaged: ";
    struct Case {
        const char* name;
        Bytes row;
        std::function<void(MapFile&)> more;
        Outcome read;
        Outcome edit;
        uint16_t flags = 0;
    };
    const std::vector<Case> cases = {
        // The reader keeps the first page past the end (reading the table reports it).
        {"inline, pages past the end", inlineMap(0, {2, 5, 7, 20, 30}), nullptr, {{2, 5, 7, 20}, {}}, {{2, 5, 7}, {}}},
        {"inline from a page not a multiple of 8",
         inlineMap(3, {3, 4, 7}, 6),
         nullptr,
         {{3, 4, 7}, {}},
         {{3, 4, 7}, {}}},
        {"inline, the last page a row pointer can name",
         inlineMap(0xFFFFFF, {0xFFFFFF, 0x1000000}),
         nullptr,
         {{0xFFFFFF}, {}},
         {{}, {}}},
        {"inline, beyond any page a row pointer can name",
         inlineMap(0x1000000, {0x1000000}),
         nullptr,
         {{}, {}},
         {{}, {}}},
        {"inline, only the header", inlineMap(0, {}, 5), nullptr, {{}, {}}, {{}, {}}},
        {"inline, cut inside the header",
         inlineMap(0, {}, 4),
         nullptr,
         {{}, reader + "is cut short"},
         {{}, editor + "the row is cut short"}},
        {"empty row", Bytes{}, nullptr, {{}, reader + "is empty"}, {{}, editor + "the row is cut short"}},
        {"unknown kind",
         Bytes(69, 0x07),
         nullptr,
         {{}, reader + "has an unknown type 0x07"},
         {{}, editor + "it has an unknown kind 0x07"}},
        {"unknown kind, short",
         Bytes(3, 0x07),
         nullptr,
         {{}, reader + "has an unknown type 0x07"},
         {{}, editor + "the row is cut short"}},
        // Slot 2 would cover pages from 65,472 on, past the end: its page is not read.
        {"reference, slots past the end not read",
         referenceMap({4, 0, 2}, 2),
         [](MapFile& m) {
             for (const uint64_t b : {1, 6, 9}) m.bitmapBit(4, b);
         },
         {{1, 6, 9}, {}},
         {{1, 6}, {}}},
        {"reference naming a page that is no bitmap",
         referenceMap({2}),
         nullptr,
         {{}, reader + "names page 2, which is not a usage bitmap (type 0x02)"},
         {{}, editor + "it names page 2, which is not a usage bitmap (type 0x02)"}},
        {"reference naming a page past the end",
         referenceMap({99}),
         nullptr,
         {{}, "3049: page 99 lies beyond the end of the file (8 pages)"},
         {{}, editor + "it names page 99 beyond the end of the file"}},
        {"reference without a whole slot",
         referenceMap({}, 3),
         nullptr,
         {{}, {}},
         {{}, editor + "the row is cut short"}},
        {"deleted row",
         inlineMap(0, {2}),
         nullptr,
         {{},
          "3049: the usage map of the table on page 2 points to deleted "
          "row 0 of page 3"},
         {{}, editor + "the row has been deleted"},
         kSlotDeleted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MapFile m;
        m.dataPage(3, 0, c.row, c.flags);
        if (c.more) c.more(m);
        const std::string path = written(dir, m);
        const Outcome read = readerSees(path);
        EXPECT_EQ(read.pages, c.read.pages);
        EXPECT_EQ(read.error, c.read.error);
        const Outcome edit = allocatorSees(path);
        EXPECT_EQ(edit.pages, c.edit.pages);
        EXPECT_EQ(edit.error, c.edit.error);
    }
}

TEST(UsageMaps, SettingAPageWritesItsBit) {
    struct Case {
        const char* name;
        Bytes row;
        uint32_t page;
        bool on;
        uint32_t changedPage;  // where the bit lands
        size_t byte;           // in the page
        uint8_t expected;
        std::vector<uint32_t> listed;  // by the map afterwards
    };
    const size_t rowAt = kPage - 69;  // an inline map's row on page 3
    const std::vector<Case> cases = {
        {"inline, inside its range", inlineMap(8, {9}), 13, true, 3, rowAt + 5, 0x22, {9, 13}},
        {"inline, cleared", inlineMap(8, {9, 13}), 9, false, 3, rowAt + 5, 0x20, {13}},
        {"inline, clearing outside its range changes nothing", inlineMap(8, {9}), 700, false, 3, rowAt + 5, 0x02, {9}},
        {"reference, second bitmap page",
         referenceMap({4, 5}),
         static_cast<uint32_t>(kPerBitmap + 9),
         true,
         5,
         4 + 1,
         0x02,
         {static_cast<uint32_t>(kPerBitmap + 9)}},
        // No bitmap page in the slot yet: one is appended (the global map has no free page).
        {"reference, bitmap page taken for an empty slot", referenceMap({0}), 7, true, kPages, 4, 0x80, {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MapFile m;
        m.dataPage(3, 0, c.row);
        const std::string path = written(dir, m);
        io::JournaledWrite w(path);
        PageSet pages(w, kJet4Format, 0);
        usagemap::set(pages, kMap, c.page, c.on);
        EXPECT_EQ(pages.page(c.changedPage)[c.byte], c.expected);
        EXPECT_EQ(usagemap::contains(pages, kMap, c.page), c.on);
        if (c.changedPage == kPages) {
            EXPECT_EQ(pages.page(kPages)[0], kPageUsageBitmap);
            EXPECT_EQ(readU32(pages.page(3).data() + kPage - 5 + 1), kPages);
        }
        std::vector<uint32_t> listed;
        for (const uint32_t n : c.listed)
            if (n < pages.pageCount()) listed.push_back(n);
        EXPECT_EQ(usagemap::pages(pages, kMap), listed);
    }
    // A reference map has no slot for a page beyond its last one: setting it refuses the
    // edit, clearing it or asking for it is no error.
    TempDir dir;
    MapFile m;
    m.dataPage(3, 0, referenceMap({4, 5}));
    const std::string path = written(dir, m);
    io::JournaledWrite w(path);
    PageSet pages(w, kJet4Format, 0);
    const auto far = static_cast<uint32_t>(2 * kPerBitmap);
    EXPECT_FALSE(usagemap::contains(pages, kMap, far));
    EXPECT_NO_THROW(usagemap::set(pages, kMap, far, false));
    try {
        usagemap::set(pages, kMap, far, true);
        ADD_FAILURE() << "a page the map has no room for was set";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.number(), err::NotUpdatable);
        EXPECT_STREQ(e.what(), "用量表已满,不能再为这张表分配数据页");
    }
}

// SPDX-License-Identifier: MIT
// The page allocator on copies of real files: pages the global map marks free are taken
// before the file grows, the maps of a page's owner follow (an inline map that cannot
// hold the page moves its range or becomes a reference map with bitmap pages of its
// own), encoded files get their new pages encoded, and damaged maps refuse the edit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "data/EngineError.h"
#include "data/io/JournaledWrite.h"
#include "data/jet/DataPage.h"
#include "data/jet/JetHeader.h"
#include "data/jet/PageAllocator.h"
#include "data/jet/PageFile.h"
#include "data/jet/PageSet.h"
#include "data/jet/Rc4.h"
#include "data/jet/TableDefinition.h"
#include "tests/data/edit/EditSupport.h"

using namespace morvela;
using namespace morvela::jet;
using namespace morvela::testing;
namespace fs = std::filesystem;

namespace {

struct Opened {
    JetHeader header;
    const JetFormat* f = nullptr;
};

Opened headerOf(const std::string& path) {
    PageFile file(path);
    Opened o;
    o.header = readHeader(file);
    o.f = o.header.format;
    return o;
}

// The pages a map lists, read by the reader (not the allocator).
std::vector<uint32_t> listed(const std::string& path, RowPointer map) {
    PageFile file(path);
    const JetHeader h = readHeader(file);
    file.configure(h.format->pageSize, h.databaseKey);
    return readUsageMap(file, *h.format, map, 0);
}

bool has(const std::vector<uint32_t>& v, uint32_t n) { return std::find(v.begin(), v.end(), n) != v.end(); }

TableDefinition definitionOf(const std::string& path, uint32_t tdef) {
    PageFile file(path);
    const JetHeader h = readHeader(file);
    file.configure(h.format->pageSize, h.databaseKey);
    return readTableDefinition(file, *h.format, tdef);
}

}  // namespace

TEST(PageAllocator, TakesAFreePageBeforeTheFileGrows) {
    MORVELA_REQUIRE_SHARED();
    struct Case {
        const char* file;
        bool grows;
    };
    for (const Case c : {Case{"jet4-cn-long-memo.mdb", false}, Case{"jet3-index-codes.mdb", true},
                         Case{"jet4-rc4-encoded.mdb", true}, Case{"jet3-rc4-encoded.mdb", false}}) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        const std::string path = fixtureCopy(dir, c.file);
        const Opened o = headerOf(path);
        const uint64_t size = fs::file_size(path);
        const std::vector<uint32_t> freeBefore = listed(path, kGlobalMap);
        uint32_t n = 0;
        {
            io::JournaledWrite w(path);
            PageSet pages(w, *o.f, o.header.databaseKey);
            n = allocatePage(pages, kLvalOwner, kPageData);
            pages.page(n)[o.f->pageSize - 1] = 0x5A;  // a byte of a row
            pages.stageAll();
            w.commit();
        }
        EXPECT_EQ(fs::file_size(path), c.grows ? size + o.f->pageSize : size);
        if (!c.grows) {
            EXPECT_TRUE(has(freeBefore, n));
            EXPECT_EQ(n, *std::find_if(freeBefore.begin(), freeBefore.end(), [](uint32_t p) { return p >= 3; }));
        } else {
            EXPECT_EQ(n, size / o.f->pageSize);
        }
        EXPECT_FALSE(has(listed(path, kGlobalMap), n));
        // Read back through the reader: decoded (encoded files), a long-value page.
        PageFile file(path);
        file.configure(o.f->pageSize, o.header.databaseKey);
        const uint8_t* p = file.page(n);
        EXPECT_EQ(p[0], kPageData);
        EXPECT_EQ(pageOwner(p), kLvalOwner);
        EXPECT_EQ(slotCount(p, *o.f, n), 0);
        EXPECT_EQ(p[o.f->pageSize - 1], 0x5A);
        if (o.header.databaseKey != 0) {
            const std::string raw = readFile(path).substr(static_cast<size_t>(n) * o.f->pageSize, o.f->pageSize);
            EXPECT_NE(static_cast<uint8_t>(raw[0]), kPageData) << "the new page was written plain";
        }
    }
}

TEST(PageAllocator, OwnersMapsFollowInBothKinds) {
    MORVELA_REQUIRE_SHARED();
    TempDir dir;
    const std::string path = fixtureCopy(dir, "jet4-moved-rows.mdb");
    const Opened o = headerOf(path);
    // Table1's definition is on page 24 (it owns the data pages 27, 28, 31).
    const TableDefinition def = definitionOf(path, 24);
    ASSERT_FALSE(def.ownedPages.isNull());
    const std::vector<uint32_t> before = listed(path, def.ownedPages);
    ASSERT_FALSE(before.empty());
    std::vector<uint32_t> taken;
    {
        io::JournaledWrite w(path);
        PageSet pages(w, *o.f, o.header.databaseKey);
        const RowPointer maps[] = {def.ownedPages, def.freePages};
        for (int i = 0; i < 3; ++i) taken.push_back(allocatePage(pages, def.page, kPageData, maps));
        // Pages far beyond the inline map's 512: it moves its range, then becomes a
        // reference map.
        usagemap::set(pages, def.ownedPages, 600, true);
        EXPECT_TRUE(usagemap::contains(pages, def.ownedPages, 600));
        usagemap::set(pages, def.ownedPages, 70000, true);
        EXPECT_TRUE(usagemap::contains(pages, def.ownedPages, 70000));
        usagemap::set(pages, def.ownedPages, 600, false);
        usagemap::set(pages, def.ownedPages, 70000, false);
        pages.stageAll();
        w.commit();
    }
    std::vector<uint32_t> expected = before;
    expected.insert(expected.end(), taken.begin(), taken.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed(path, def.ownedPages), expected);
    for (const uint32_t n : taken) EXPECT_TRUE(has(listed(path, def.freePages), n));
    // The map's row is a reference map now, and its bitmap pages are in use.
    PageFile file(path);
    file.configure(o.f->pageSize, 0);
    const RowBytes row = pointedRow(file, *o.f, def.ownedPages, "map");
    ASSERT_EQ(row.data[0], 1);
    const std::vector<uint32_t> freeNow = listed(path, kGlobalMap);
    for (size_t k = 0; 1 + 4 * k + 4 <= row.length; ++k) {
        const uint32_t bitmap = readU32(row.data + 1 + 4 * k);
        if (bitmap == 0) continue;
        EXPECT_EQ(file.page(bitmap)[0], kPageUsageBitmap);
        EXPECT_FALSE(has(freeNow, bitmap));
    }
    // Given back, a page leaves the maps and is free again, and is the next one taken.
    {
        io::JournaledWrite w(path);
        PageSet pages(w, *o.f, 0);
        const RowPointer maps[] = {def.ownedPages, def.freePages};
        freePage(pages, taken[1], maps);
        EXPECT_FALSE(usagemap::contains(pages, def.ownedPages, taken[1]));
        EXPECT_TRUE(usagemap::contains(pages, kGlobalMap, taken[1]));
        EXPECT_EQ(allocatePage(pages, def.page, kPageData, maps), taken[1]);
    }
}

TEST(PageAllocator, DamagedMapsRefuseTheEdit) {
    MORVELA_REQUIRE_SHARED();
    struct Damage {
        const char* what;
        size_t offset;  // into page 1 (the global map's page) of the Jet 4 file
        uint8_t byte;
    };
    // Page 1 of jet4-empty.mdb: slot 0 holds the global map.
    const Damage damages[] = {
        {"page 1 is not a data page", 0, 0x07},
        {"the map's slot table runs off the page", 12, 0xFF},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        TempDir dir;
        const std::string path = fixtureCopy(dir, "jet4-empty.mdb");
        std::string bytes = readFile(path);
        bytes[4096 + d.offset] = static_cast<char>(d.byte);
        if (d.offset == 12) bytes[4096 + 13] = static_cast<char>(0xFF);
        writeFile(path, bytes);
        const Opened o = headerOf(path);
        io::JournaledWrite w(path);
        PageSet pages(w, *o.f, 0);
        EXPECT_THROW(allocatePage(pages, kLvalOwner, kPageData), EngineError);
    }
    // A map whose kind byte is unknown.
    TempDir dir;
    const std::string path = fixtureCopy(dir, "jet4-empty.mdb");
    std::string bytes = readFile(path);
    const size_t start =
        (static_cast<uint8_t>(bytes[4096 + 14]) | static_cast<uint8_t>(bytes[4096 + 15]) << 8) & 0x1FFF;
    bytes[4096 + start] = 0x07;
    writeFile(path, bytes);
    const Opened o = headerOf(path);
    io::JournaledWrite w(path);
    PageSet pages(w, *o.f, 0);
    try {
        allocatePage(pages, kLvalOwner, kPageData);
        ADD_FAILURE() << "a damaged map was used";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.number(), err::Corrupt);
        EXPECT_NE(std::string(e.what()).find("unknown kind"), std::string::npos) << e.what();
    }
}

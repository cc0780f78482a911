// SPDX-License-Identifier: MIT
#include "data/jet/PageAllocator.h"

#include <algorithm>

#include "data/EngineError.h"
#include "data/io/Coding.h"
#include "data/jet/DataPage.h"

namespace morvela::jet {

namespace {

[[noreturn]] void damaged(RowPointer map, const std::string& what) {
    throw EngineError(err::Corrupt, "the usage map in row " + std::to_string(map.row) + " of page " +
                                        std::to_string(map.page) + " is damaged: " + what);
}

// A map's row inside its (decoded) page.
struct MapRow {
    uint8_t* bytes = nullptr;
    size_t length = 0;
};

MapRow mapRow(PageSet& ps, RowPointer map) {
    const JetFormat& f = ps.format();
    if (map.page == 0 || map.page >= ps.pageCount()) damaged(map, "it lies outside the file");
    std::vector<uint8_t>& p = ps.page(map.page);
    if (p[0] != kPageData) damaged(map, "its page is not a data page (type " + hexByte(p[0]) + ")");
    const uint16_t n = slotCount(p.data(), f, map.page);
    if (map.row >= n) damaged(map, "the row does not exist");
    const SlotBounds b = slotBounds(p.data(), f, map.page, map.row);
    if (b.flags == kSlotDeleted) damaged(map, "the row has been deleted");
    if (b.length() < 5) damaged(map, "the row is cut short");
    if (p[b.start] > 1) damaged(map, "it has an unknown kind " + hexByte(p[b.start]));
    return MapRow{p.data() + b.start, b.length()};
}

uint64_t pagesPerBitmap(const JetFormat& f) { return 8ull * (f.pageSize - 4); }

std::vector<uint8_t>& bitmapPage(PageSet& ps, RowPointer map, uint32_t n) {
    if (n >= ps.pageCount()) damaged(map, "it names page " + std::to_string(n) + " beyond the end of the file");
    std::vector<uint8_t>& p = ps.page(n);
    if (p[0] != kPageUsageBitmap)
        damaged(map,
                "it names page " + std::to_string(n) + ", which is not a usage bitmap (type " + hexByte(p[0]) + ")");
    return p;
}

void collect(const uint8_t* bits, size_t length, uint64_t first, uint32_t limit, std::vector<uint32_t>& out) {
    for (size_t i = 0; i < length; ++i) {
        if (bits[i] == 0) continue;
        for (int b = 0; b < 8; ++b) {
            if (!(bits[i] & (1u << b))) continue;
            const uint64_t page = first + 8ull * i + static_cast<unsigned>(b);
            if (page < limit) out.push_back(static_cast<uint32_t>(page));
        }
    }
}

void setBit(uint8_t* bits, uint64_t index, bool on) {
    const auto mask = static_cast<uint8_t>(1u << (index % 8));
    uint8_t& b = bits[index / 8];
    b = on ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
}

std::vector<uint32_t> pagesOf(PageSet& ps, RowPointer map, uint32_t limit) {
    std::vector<uint32_t> out;
    if (map.isNull()) return out;
    const JetFormat& f = ps.format();
    const MapRow row = mapRow(ps, map);
    if (row.bytes[0] == 0) {
        collect(row.bytes + 5, row.length - 5, readU32(row.bytes + 1), limit, out);
        return out;
    }
    // The set keeps each page in place: reading the bitmap pages adds pages to it but
    // never moves this row.
    for (size_t k = 0; 1 + 4 * k + 4 <= row.length; ++k) {
        const uint32_t n = readU32(row.bytes + 1 + 4 * k);
        if (n == 0) continue;
        const uint64_t base = k * pagesPerBitmap(f);
        if (base >= limit) break;
        const std::vector<uint8_t>& p = bitmapPage(ps, map, n);
        collect(p.data() + 4, f.pageSize - 4, base, limit, out);
    }
    return out;
}

// Sets or clears a bit. grow: an inline map that cannot hold the page is moved or made a
// reference map; without it (the global map, where a page outside the range is in use)
// a page outside the range is left alone.
void setIn(PageSet& ps, RowPointer map, uint32_t page, bool on, bool grow) {
    const JetFormat& f = ps.format();
    const MapRow row = mapRow(ps, map);
    const uint64_t perBitmap = pagesPerBitmap(f);
    if (row.bytes[0] == 0) {
        const uint32_t first = readU32(row.bytes + 1);
        const uint64_t span = 8ull * (row.length - 5);
        if (page >= first && page - first < span) {
            setBit(row.bytes + 5, page - first, on);
            return;
        }
        if (!on || !grow) return;
        std::vector<uint32_t> listed;
        collect(row.bytes + 5, row.length - 5, first, UINT32_MAX, listed);
        listed.push_back(page);
        const uint32_t low = *std::min_element(listed.begin(), listed.end()) & ~7u;
        const uint32_t high = *std::max_element(listed.begin(), listed.end());
        std::fill(row.bytes + 1, row.bytes + row.length, 0);
        if (high - low < span) {
            writeU32(row.bytes + 1, low);
            for (const uint32_t p : listed) setBit(row.bytes + 5, p - low, true);
            return;
        }
        // No range of the row holds them all: the row becomes a list of bitmap pages.
        row.bytes[0] = 1;
        for (const uint32_t p : listed) setIn(ps, map, p, true, grow);
        return;
    }
    const uint64_t k = page / perBitmap;
    if (1 + 4 * k + 4 > row.length) {
        if (!on) return;
        throw EngineError(err::NotUpdatable, "用量表已满,不能再为这张表分配数据页");
    }
    uint32_t n = readU32(row.bytes + 1 + 4 * k);
    if (n == 0) {
        if (!on) return;
        n = allocatePage(ps, 0, kPageUsageBitmap);
        writeU32(row.bytes + 1 + 4 * k, n);  // the row's page stays in the set: bytes still valid
    }
    std::vector<uint8_t>& p = bitmapPage(ps, map, n);
    setBit(p.data() + 4, page % perBitmap, on);
}

}  // namespace

namespace usagemap {

std::vector<uint32_t> pages(PageSet& ps, RowPointer map) { return pagesOf(ps, map, ps.pageCount()); }

bool contains(PageSet& ps, RowPointer map, uint32_t page) {
    if (map.isNull()) return false;
    const JetFormat& f = ps.format();
    const MapRow row = mapRow(ps, map);
    if (row.bytes[0] == 0) {
        const uint32_t first = readU32(row.bytes + 1);
        const uint64_t i = static_cast<uint64_t>(page) - first;
        if (page < first || i >= 8ull * (row.length - 5)) return false;
        return (row.bytes[5 + i / 8] >> (i % 8)) & 1;
    }
    const uint64_t k = page / pagesPerBitmap(f);
    if (1 + 4 * k + 4 > row.length) return false;
    const uint32_t n = readU32(row.bytes + 1 + 4 * k);
    if (n == 0) return false;
    const uint64_t i = page % pagesPerBitmap(f);
    return (bitmapPage(ps, map, n)[4 + i / 8] >> (i % 8)) & 1;
}

void set(PageSet& ps, RowPointer map, uint32_t page, bool on) {
    if (map.isNull()) return;
    setIn(ps, map, page, on, true);
}

}  // namespace usagemap

namespace {

// Whether a page the global map marks free is still in use as far as can be told.
bool stillUsed(PageSet& ps, uint32_t n, std::span<const RowPointer> ownerMaps, std::span<const RowPointer> inUseMaps) {
    if (ps.has(n) && !ps.freedHere(n)) return true;
    const std::span<const RowPointer> registered(ps.mapsInUse());
    for (const auto maps : {ownerMaps, inUseMaps, registered})
        for (const RowPointer m : maps)
            if (!m.isNull() && usagemap::contains(ps, m, n)) return true;
    if (ps.freedHere(n)) return false;
    // A data page whose table still lists it. Read through the set, which writes back
    // only the pages an edit changes: a candidate not taken stays as it is.
    const JetFormat& f = ps.format();
    std::vector<uint8_t>& p = ps.page(n);
    const bool listedByOwner = [&] {
        if (p[0] != kPageData) return false;
        const uint32_t owner = readU32(p.data() + 4);
        if (owner < 3 || owner >= ps.pageCount() || owner == n) return false;
        const std::vector<uint8_t>& tdef = ps.page(owner);
        if (tdef[0] != kPageTableDef) return false;
        const RowPointer owned = RowPointer::from(readU32(tdef.data() + f.tdefOwnedMap));
        try {
            return usagemap::contains(ps, owned, n);
        } catch (const EngineError&) {
            return true;  // a table whose map cannot be read may own it
        }
    }();
    return listedByOwner;
}

// The lowest page the global map marks free that an edit may take: inside the file as it
// was (pages past its end are appended instead), never the header, the global maps or
// the catalogue, and none still in use.
uint32_t freePageToTake(PageSet& ps, std::span<const RowPointer> ownerMaps, std::span<const RowPointer> inUseMaps) {
    for (const uint32_t n : pagesOf(ps, kGlobalMap, ps.originalPageCount())) {
        if (n < 3) continue;
        if (!stillUsed(ps, n, ownerMaps, inUseMaps)) return n;
    }
    return 0;
}

}  // namespace

uint32_t allocatePage(PageSet& ps, uint32_t owner, uint8_t pageType, std::span<const RowPointer> ownerMaps,
                      std::span<const RowPointer> inUseMaps) {
    const JetFormat& f = ps.format();
    uint32_t n = freePageToTake(ps, ownerMaps, inUseMaps);
    if (n == 0) n = ps.appendPage();
    std::vector<uint8_t>& p = ps.page(n);
    std::fill(p.begin(), p.end(), 0);
    p[0] = pageType;
    p[1] = 0x01;
    if (pageType != kPageUsageBitmap) writeU32(p.data() + 4, owner);
    if (pageType == kPageData) writeU16(p.data() + 2, static_cast<uint16_t>(f.pageSize - f.dataSlotTable));
    setIn(ps, kGlobalMap, n, false, false);
    ps.markFreed(n, false);
    for (const RowPointer m : ownerMaps) usagemap::set(ps, m, n, true);
    return n;
}

std::vector<RowPointer> mapsOfTable(const TableDefinition& table) {
    std::vector<RowPointer> maps = {table.ownedPages, table.freePages};
    for (const auto& [column, map] : table.longValueMaps) maps.push_back(map);
    for (const auto& [column, map] : table.longValueFreeMaps) maps.push_back(map);
    maps.erase(std::remove_if(maps.begin(), maps.end(), [](RowPointer m) { return m.isNull(); }), maps.end());
    return maps;
}

void freePage(PageSet& ps, uint32_t page, std::span<const RowPointer> ownerMaps) {
    for (const RowPointer m : ownerMaps)
        if (!m.isNull()) setIn(ps, m, page, false, false);
    setIn(ps, kGlobalMap, page, true, false);
    ps.markFreed(page, true);
}

}  // namespace morvela::jet

// SPDX-License-Identifier: MIT
#include "data/jet/PageAllocator.h"

#include <algorithm>

#include "data/EngineError.h"
#include "data/io/Coding.h"
#include "data/jet/DataPage.h"
#include "data/jet/UsageMap.h"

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

// An edit takes no map shorter than an inline map's header, whatever its kind.
MapRow mapRow(PageSet& ps, RowPointer map) {
    const JetFormat& f = ps.format();
    if (map.page == 0 || map.page >= ps.pageCount()) damaged(map, "it lies outside the file");
    std::vector<uint8_t>& p = ps.page(map.page);
    if (p[0] != kPageData) damaged(map, "its page is not a data page (type " + hexByte(p[0]) + ")");
    const uint16_t n = slotCount(p.data(), f, map.page);
    if (map.row >= n) damaged(map, "the row does not exist");
    const SlotBounds b = slotBounds(p.data(), f, map.page, map.row);
    if (b.flags == kSlotDeleted) damaged(map, "the row has been deleted");
    uint8_t* const row = p.data() + b.start;
    if (b.length() < UsageMap::kInlineHeader) damaged(map, "the row is cut short");
    if (UsageMap::check(row, b.length()) != UsageMap::Fault::None)
        damaged(map, "it has an unknown kind " + hexByte(row[0]));
    return MapRow{row, b.length()};
}

UsageMap layoutOf(const PageSet& ps, const MapRow& row) { return {row.bytes, row.length, ps.format().pageSize}; }

std::vector<uint8_t>& bitmapPage(PageSet& ps, RowPointer map, uint32_t n) {
    if (n >= ps.pageCount()) damaged(map, "it names page " + std::to_string(n) + " beyond the end of the file");
    std::vector<uint8_t>& p = ps.page(n);
    if (!isUsageBitmap(p.data()))
        damaged(map,
                "it names page " + std::to_string(n) + ", which is not a usage bitmap (type " + hexByte(p[0]) + ")");
    return p;
}

void setBit(uint8_t* bytes, const UsageMap::Place& at, bool on) {
    uint8_t& b = bytes[at.byte];
    b = on ? static_cast<uint8_t>(b | at.mask) : static_cast<uint8_t>(b & ~at.mask);
}

// The pages a map lists below limit.
std::vector<uint32_t> pagesOf(PageSet& ps, RowPointer map, uint64_t limit) {
    std::vector<uint32_t> out;
    if (map.isNull()) return out;
    const MapRow row = mapRow(ps, map);
    // The set keeps each page in place: reading the bitmap pages adds pages to it but
    // never moves this row.
    layoutOf(ps, row).forEachPage(
        limit, [&](uint32_t n) { return bitmapPage(ps, map, n).data(); },
        [&](uint64_t page) {
            if (page < limit) out.push_back(static_cast<uint32_t>(page));
        });
    return out;
}

// Sets or clears a bit. grow: an inline map that cannot hold the page is moved or made a
// reference map; without it (the global map, where a page outside the range is in use)
// a page outside the range is left alone.
void setIn(PageSet& ps, RowPointer map, uint32_t page, bool on, bool grow) {
    const MapRow row = mapRow(ps, map);
    const UsageMap layout = layoutOf(ps, row);
    const UsageMap::Place at = layout.place(page);
    if (at.in == UsageMap::Place::In::Row) {
        setBit(row.bytes, at, on);
        return;
    }
    if (at.in == UsageMap::Place::In::Bitmap) {
        uint32_t n = layout.bitmapPage(at.slot);
        if (n == 0) {
            if (!on) return;
            n = allocatePage(ps, 0, kPageUsageBitmap);
            // The row's page stays in the set: its bytes are still valid.
            writeU32(row.bytes + UsageMap::slotAt(at.slot), n);
        }
        setBit(bitmapPage(ps, map, n).data(), at, on);
        return;
    }
    if (!on) return;
    if (!layout.isInline()) throw EngineError(err::NotUpdatable, "用量表已满,不能再为这张表分配数据页");
    if (!grow) return;
    std::vector<uint32_t> listed = pagesOf(ps, map, UINT32_MAX);
    listed.push_back(page);
    const uint32_t low = *std::min_element(listed.begin(), listed.end()) & ~7u;
    const uint32_t high = *std::max_element(listed.begin(), listed.end());
    std::fill(row.bytes + 1, row.bytes + row.length, 0);
    if (high - low < layout.span()) {
        writeU32(row.bytes + 1, low);  // the layout reads the row as it is now
        for (const uint32_t p : listed) setBit(row.bytes, layout.place(p), true);
        return;
    }
    // No range of the row holds them all: the row becomes a list of bitmap pages.
    row.bytes[0] = kReferenceMapKind;
    for (const uint32_t p : listed) setIn(ps, map, p, true, grow);
}

}  // namespace

namespace usagemap {

std::vector<uint32_t> pages(PageSet& ps, RowPointer map) { return pagesOf(ps, map, ps.pageCount()); }

bool contains(PageSet& ps, RowPointer map, uint32_t page) {
    if (map.isNull()) return false;
    const MapRow row = mapRow(ps, map);
    const UsageMap layout = layoutOf(ps, row);
    const UsageMap::Place at = layout.place(page);
    if (at.in == UsageMap::Place::In::Row) return (row.bytes[at.byte] & at.mask) != 0;
    if (at.in == UsageMap::Place::In::Nowhere) return false;
    const uint32_t n = layout.bitmapPage(at.slot);
    return n != 0 && (bitmapPage(ps, map, n)[at.byte] & at.mask) != 0;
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

// SPDX-License-Identifier: MIT
// Data pages (type 0x01): their slot tables and the bounds of one row. Shared by table
// scans, usage maps, long values and moved rows, so every row is bounds-checked in one
// place.
#pragma once

#include <cstdint>
#include <string>

#include "data/EngineError.h"
#include "data/jet/JetFormat.h"

namespace morvela::jet {

class PageFile;

struct SlotBounds {
    uint16_t start = 0;  // first byte of the row in the page
    uint16_t end = 0;    // one past its last byte
    uint16_t flags = 0;  // kSlotDeleted, kSlotPointer, kSlotMovedTarget or 0
    uint16_t length() const { return static_cast<uint16_t>(end - start); }
};

// The number of slots on a data page, checked against the page's size. Throws
// EngineError (3049) when page is not a data page or its slot table overruns it.
uint16_t slotCount(const uint8_t* page, const JetFormat& f, uint32_t pageNumber);

// The bounds of slot i (i < slotCount); throws EngineError (3049) when they lie
// outside the page or overlap the slot table.
SlotBounds slotBounds(const uint8_t* page, const JetFormat& f, uint32_t pageNumber, uint16_t slot);

// The raw slot entry (flags included); i < slotCount.
inline uint16_t slotEntry(const uint8_t* page, const JetFormat& f, uint16_t slot) {
    return readU16(page + f.dataSlotTable + 2u * slot);
}

// Whether a scan presents the slot: live rows and pointers to moved rows.
inline bool slotIsListed(uint16_t entry) {
    const uint16_t flags = entry & kSlotFlags;
    return flags == 0 || flags == kSlotPointer;
}

// The owner field: the TDEF page of the table, or "LVAL".
inline uint32_t pageOwner(const uint8_t* page) { return readU32(page + 4); }

// The bytes of the row that a row pointer names (a usage map or a long-value piece),
// checked. Throws EngineError (3049) naming what is wrong.
struct RowBytes {
    const uint8_t* data = nullptr;
    uint16_t length = 0;
};
RowBytes pointedRow(PageFile& file, const JetFormat& f, RowPointer ptr, const char* what);

// The same through pageOf(n), which gives the decoded bytes of page n (or throws).
template <typename PageOf>
RowBytes pointedRowIn(PageOf&& pageOf, const JetFormat& f, RowPointer ptr, const char* what) {
    const uint8_t* page = pageOf(ptr.page);
    if (page[0] != kPageData)
        throw EngineError(err::Corrupt, std::string(what) + " points to page " + std::to_string(ptr.page) +
                                            ", which is not a data page (type " + hexByte(page[0]) + ")");
    const uint16_t n = slotCount(page, f, ptr.page);
    if (ptr.row >= n)
        throw EngineError(err::Corrupt, std::string(what) + " points to row " + std::to_string(ptr.row) + " of page " +
                                            std::to_string(ptr.page) + ", which has " + std::to_string(n) + " rows");
    const SlotBounds b = slotBounds(page, f, ptr.page, ptr.row);
    if (b.flags == kSlotDeleted)
        throw EngineError(err::Corrupt, std::string(what) + " points to deleted row " + std::to_string(ptr.row) +
                                            " of page " + std::to_string(ptr.page));
    return RowBytes{page + b.start, b.length()};
}

// Where a row's bytes are: a slot flagged as a moved row's pointer (kSlotPointer) holds a
// row pointer to the row at its new place. Jet moves a row at most once and an edit
// re-points the original slot, so a longer chain of pointers is damage.
struct RowLocation {
    uint32_t page = 0;
    uint16_t slot = 0;
    SlotBounds bounds;
    bool moved = false;  // reached through a pointer
};
inline constexpr int kMaxPointerHops = 8;

// pageOf(n) gives the decoded bytes of page n (or throws). Throws EngineError (3049) for a
// row that does not exist, is deleted, or whose pointers are cut short or loop.
template <typename PageOf>
RowLocation locateRow(PageOf&& pageOf, const JetFormat& f, uint32_t page, uint16_t slot) {
    const uint32_t firstPage = page;
    const uint16_t firstSlot = slot;
    for (int hop = 0;; ++hop) {
        const uint8_t* data = pageOf(page);
        const uint16_t n = slotCount(data, f, page);
        if (slot >= n)
            throw EngineError(err::Corrupt, "row " + std::to_string(slot) + " of data page " + std::to_string(page) +
                                                " does not exist (the page has " + std::to_string(n) + " rows)");
        const SlotBounds b = slotBounds(data, f, page, slot);
        if (b.flags == kSlotDeleted)
            throw EngineError(err::Corrupt, "row " + std::to_string(slot) + " of data page " + std::to_string(page) +
                                                " has been deleted");
        if (b.flags != kSlotPointer) return RowLocation{page, slot, b, hop > 0};
        if (hop == kMaxPointerHops)
            throw EngineError(err::Corrupt, "the moved row at row " + std::to_string(firstSlot) + " of data page " +
                                                std::to_string(firstPage) + " leads to a chain of pointers that loops");
        if (b.length() < 4)
            throw EngineError(err::Corrupt, "the pointer to a moved row at row " + std::to_string(slot) +
                                                " of data page " + std::to_string(page) + " is cut short");
        const RowPointer to = RowPointer::from(readU32(data + b.start));
        page = to.page;
        slot = to.row;
    }
}

}  // namespace morvela::jet

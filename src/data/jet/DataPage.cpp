// SPDX-License-Identifier: MIT
#include "data/jet/DataPage.h"

#include "data/EngineError.h"
#include "data/jet/PageFile.h"

namespace morvela::jet {

namespace {

// Checks a data page's slot table and row bounds, throwing err::Corrupt when they do not hold.
// slotCount tests the page type and table size and must come before slotBounds, which reads slot
// entries without checking the slot number; pointedRow does both in that order.
[[noreturn]] void damaged(uint32_t pageNumber, const std::string& what) {
    throw EngineError(err::Corrupt, "data page " + std::to_string(pageNumber) + " is damaged: " + what);
}

}  // namespace

uint16_t slotCount(const uint8_t* page, const JetFormat& f, uint32_t pageNumber) {
    if (page[0] != kPageData)
        throw EngineError(err::Corrupt,
                          "page " + std::to_string(pageNumber) + " is not a data page (type " + hexByte(page[0]) + ")");
    const uint16_t n = readU16(page + f.dataSlotCount);
    if (f.dataSlotTable + 2u * n > f.pageSize)
        damaged(pageNumber, "its slot table of " + std::to_string(n) + " entries overruns the page");
    return n;
}

SlotBounds slotBounds(const uint8_t* page, const JetFormat& f, uint32_t pageNumber, uint16_t slot) {
    const uint16_t entry = slotEntry(page, f, slot);
    SlotBounds b;
    b.flags = entry & kSlotFlags;
    b.start = entry & kSlotOffsetMask;
    // Rows fill the page from its end downwards, so each ends where the slot before it starts:
    // with starts 4000 and 3900 on a 4096-byte page, slot 0 spans 4000 to 4096 and slot 1 spans
    // 3900 to 4000.
    b.end = slot == 0 ? static_cast<uint16_t>(f.pageSize)
                      : (slotEntry(page, f, static_cast<uint16_t>(slot - 1)) & kSlotOffsetMask);
    const size_t tableEnd = f.dataSlotTable + 2u * readU16(page + f.dataSlotCount);
    // Equal start and end pass, as an empty row.
    if (b.end > f.pageSize || b.start > b.end || b.start < tableEnd)
        damaged(pageNumber, "row " + std::to_string(slot) + " spans bytes " + std::to_string(b.start) + " to " +
                                std::to_string(b.end) + ", outside the page's rows");
    return b;
}

RowBytes pointedRow(PageFile& file, const JetFormat& f, RowPointer ptr, const char* what) {
    return pointedRowIn([&file](uint32_t n) { return file.page(n); }, f, ptr, what);
}

}  // namespace morvela::jet

// SPDX-License-Identifier: MIT
#include "data/jet/RowPlacement.h"

#include <algorithm>
#include <cstring>

#include "data/io/Coding.h"
#include "data/jet/DataPage.h"

namespace morvela::jet {

// Edits a page buffer in place: measures the gap between the slot table, which grows upward, and
// the lowest row, then moves row bytes and rewrites slot entries to match. replaceRow and
// insertRow finish their checks before the first write, so a refusal leaves the page as it was.
// deleteRow is a replacement by an empty row followed by a flag change. The free-space count at
// byte 2 is worked out afresh whenever a row is added or changes length.
size_t lowestRowStart(const std::vector<uint8_t>& page, const JetFormat& f, uint32_t pageNumber) {
    const uint16_t n = slotCount(page.data(), f, pageNumber);
    // A page without slots keeps this value, so its first row will end at the page's last byte.
    size_t lowest = f.pageSize;
    // Every slot checked: a damaged offset is an error, never a place to write.
    for (uint16_t s = 0; s < n; ++s) lowest = std::min<size_t>(lowest, slotBounds(page.data(), f, pageNumber, s).start);
    return lowest;
}

size_t roomForNewRow(const std::vector<uint8_t>& page, const JetFormat& f, uint32_t pageNumber) {
    const uint16_t n = slotCount(page.data(), f, pageNumber);
    if (n >= kMaxRowsPerPage) return 0;
    // The last 2 bytes are the entry the new row itself needs. If the table began at 14 with three
    // slots and the lowest row at 1000, the room would be 1000 - 22 = 978.
    const size_t tableEnd = f.dataSlotTable + 2u * n + 2u;
    const size_t lowest = lowestRowStart(page, f, pageNumber);
    return lowest > tableEnd ? lowest - tableEnd : 0;
}

bool replaceRow(std::vector<uint8_t>& page, const JetFormat& f, uint32_t pageNumber, uint16_t slot,
                std::span<const uint8_t> row) {
    const uint16_t n = slotCount(page.data(), f, pageNumber);
    const SlotBounds b = slotBounds(page.data(), f, pageNumber, slot);
    const size_t tableEnd = f.dataSlotTable + 2u * n;
    const size_t lowest = lowestRowStart(page, f, pageNumber);
    // Signed, because a shorter row gives a negative delta and moves its neighbours up.
    const long delta = static_cast<long>(row.size()) - static_cast<long>(b.length());
    if (delta == 0) {
        std::copy(row.begin(), row.end(), page.begin() + b.start);
        return true;
    }
    // No slot is added here, so the rows may come down exactly to the table's end.
    if (static_cast<long>(lowest) - delta < static_cast<long>(tableEnd)) return false;
    // The rows below this one (lower addresses, later slots) move by -delta.
    const size_t newLowest = static_cast<size_t>(static_cast<long>(lowest) - delta);
    // Must come before the new row is copied in, since a longer row would overwrite its
    // neighbours; the ranges can overlap, hence memmove. With lowest 900 and a row at 1000 to 1100
    // growing to 120 bytes, delta is 20: bytes 900 to 1000 move to 880, and the row starts at 980.
    std::memmove(page.data() + newLowest, page.data() + lowest, b.start - lowest);
    const size_t newStart = b.end - row.size();
    std::copy(row.begin(), row.end(), page.begin() + static_cast<long>(newStart));
    if (delta < 0) std::fill(page.begin() + static_cast<long>(lowest), page.begin() + static_cast<long>(newLowest), 0);
    // Starts at the slot itself: its end stays put, so its start shifts by delta like those of the
    // later slots.
    for (uint16_t s = slot; s < n; ++s) {
        uint8_t* at = page.data() + f.dataSlotTable + 2u * s;
        const uint16_t entry = readU16(at);
        const auto start = static_cast<uint16_t>((entry & kSlotOffsetMask) - delta);
        writeU16(at, static_cast<uint16_t>((entry & ~kSlotOffsetMask) | (start & kSlotOffsetMask)));
    }
    writeU16(page.data() + 2, static_cast<uint16_t>(newLowest - tableEnd));
    return true;
}

std::optional<uint16_t> insertRow(std::vector<uint8_t>& page, const JetFormat& f, uint32_t pageNumber,
                                  std::span<const uint8_t> row, uint16_t flags) {
    if (row.size() > roomForNewRow(page, f, pageNumber)) return std::nullopt;
    const uint16_t n = slotCount(page.data(), f, pageNumber);
    const size_t start = lowestRowStart(page, f, pageNumber) - row.size();
    std::copy(row.begin(), row.end(), page.begin() + static_cast<long>(start));
    writeU16(page.data() + f.dataSlotTable + 2u * n, static_cast<uint16_t>(start | flags));
    writeU16(page.data() + f.dataSlotCount, static_cast<uint16_t>(n + 1));
    // Counts the slot just added, so the table ends at n + 1 entries.
    writeU16(page.data() + 2, static_cast<uint16_t>(start - (f.dataSlotTable + 2u * (n + 1))));
    return n;
}

// Old flags are cleared first, so the given ones replace them instead of adding to them. The slot
// must already exist.
void setSlotFlags(std::vector<uint8_t>& page, const JetFormat& f, uint16_t slot, uint16_t flags) {
    uint8_t* at = page.data() + f.dataSlotTable + 2u * slot;
    writeU16(at, static_cast<uint16_t>((readU16(at) & ~kSlotFlags) | flags));
}

// The slot count stays the same, so later rows keep their slot numbers.
void deleteRow(std::vector<uint8_t>& page, const JetFormat& f, uint32_t pageNumber, uint16_t slot) {
    replaceRow(page, f, pageNumber, slot, {});  // shrinking always fits
    setSlotFlags(page, f, slot, kSlotDeleted);
}

bool holdsNoRows(const std::vector<uint8_t>& page, const JetFormat& f, uint32_t pageNumber) {
    const uint16_t n = slotCount(page.data(), f, pageNumber);
    for (uint16_t s = 0; s < n; ++s)
        if ((slotEntry(page.data(), f, s) & kSlotFlags) != kSlotDeleted) return false;
    return true;
}

}  // namespace morvela::jet

// SPDX-License-Identifier: MIT
// Rows put on, changed on and taken off a data page (table rows and long-value rows
// alike), keeping what Jet relies on: rows packed from the end of the page in slot order,
// slot offsets with their flags, and the free-space count = lowest row start minus the
// end of the slot table. Deleting a row frees its bytes at once (the rows below it move
// up, a zero-length deleted row stays in its slot, as Jet leaves some), so a page's room
// is always its free-space count. Pages are the decoded bytes of an edit's PageSet.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "data/jet/JetFormat.h"

namespace morvela::jet {

// Jet keeps at most this many rows on a page (a row pointer's row number is one byte).
inline constexpr uint16_t kMaxRowsPerPage = 255;

// The lowest row start on the page: the start of the free bytes' end. Checks every slot.
size_t lowestRowStart(const std::vector<uint8_t>& page, const JetFormat& f, uint32_t pageNumber);

// The longest row a new slot on this page can hold (0 when the page takes no more rows).
size_t roomForNewRow(const std::vector<uint8_t>& page, const JetFormat& f, uint32_t pageNumber);

// The longest row any page holds: one row alone on an empty page.
inline size_t largestRow(const JetFormat& f) { return f.pageSize - f.dataSlotTable - 2; }

// Puts a row of a new length in place of slot `slot`, moving the rows packed below it;
// the slot's flags are kept. False, changing nothing, when the page has no room for it.
bool replaceRow(std::vector<uint8_t>& page, const JetFormat& f, uint32_t pageNumber, uint16_t slot,
                std::span<const uint8_t> row);

// Adds a row in a new slot with the given flags; nullopt, changing nothing, when the
// page has no room (or already holds kMaxRowsPerPage rows).
std::optional<uint16_t> insertRow(std::vector<uint8_t>& page, const JetFormat& f, uint32_t pageNumber,
                                  std::span<const uint8_t> row, uint16_t flags = 0);

// Sets a slot's flags, keeping its offset.
void setSlotFlags(std::vector<uint8_t>& page, const JetFormat& f, uint16_t slot, uint16_t flags);

// Deletes a row: its bytes are freed and its slot flagged deleted.
void deleteRow(std::vector<uint8_t>& page, const JetFormat& f, uint32_t pageNumber, uint16_t slot);

// Whether every slot of the page is deleted.
bool holdsNoRows(const std::vector<uint8_t>& page, const JetFormat& f, uint32_t pageNumber);

}  // namespace morvela::jet

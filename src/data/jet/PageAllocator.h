// SPDX-License-Identifier: MIT
// Taking pages for an edit and giving them back, as Jet records it in the usage maps.
//
// The global map (page 1, row 0) marks the pages that are free: a set bit is a page that
// may be taken, and a page outside the map's range is in use. A new page is one the
// global map marks free (its old bytes are Jet's leftovers) or, when there is none, one
// appended at the end of the file. Its bit is cleared, and it is entered in the maps of
// its owner: for a table's data page the table's owned-pages and free-space maps, for a
// long-value page those of the column. Index pages and usage bitmap pages are listed in
// the global map only.
//
// The owners' maps come in both kinds, inline and reference (their layout is in
// UsageMap.h), and both are edited here. An inline map whose range cannot hold a new
// page is moved to a range that holds all its pages, or, when none does, becomes a
// reference map with bitmap pages of its own.
//
// Everything changes inside the edit's PageSet, so it is journaled with the rest of the
// edit. A map that is damaged (a pointer to no row, an unknown kind, a bitmap page that
// is not one) refuses the edit with EngineError (3049) before anything is written.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "data/jet/JetFormat.h"
#include "data/jet/PageSet.h"
#include "data/jet/TableDefinition.h"

namespace morvela::jet {

// The owner field of long-value pages: "LVAL".
inline constexpr uint32_t kLvalOwner = 'L' | ('V' << 8) | ('A' << 16) | (static_cast<uint32_t>('L') << 24);
inline constexpr uint8_t kPageIndexNode = 0x03;
inline constexpr uint8_t kPageIndexLeaf = 0x04;

// The row of the global map.
inline constexpr RowPointer kGlobalMap{1, 0};

// Takes a page: byte 0 = pageType, byte 1 = 0x01, the owner field (bytes 4-7) = owner
// (a TDEF page, or kLvalOwner), everything else zero; a data page (kPageData) also gets
// its free-space count for an empty slot table. The page is marked used in the global
// map and entered in every map of ownerMaps (null pointers are skipped). Returns its
// number; its bytes are pages.page(n).
//
// A global map can be wrong (files written by other programs): a page it marks free is
// passed over when this edit has read it, when a map of ownerMaps, inUseMaps or the page
// set's mapsInUse() lists it (JetTable::update registers the edited table's maps there),
// or when it is a data page that the owned-pages map of the table its owner field names
// still lists.
uint32_t allocatePage(PageSet& pages, uint32_t owner, uint8_t pageType, std::span<const RowPointer> ownerMaps = {},
                      std::span<const RowPointer> inUseMaps = {});

// Every usage map of a table: its owned and free-space pages and its long-value columns'.
std::vector<RowPointer> mapsOfTable(const TableDefinition& table);

// Gives a page back: taken out of ownerMaps and marked free in the global map. Its bytes
// stay as they are (Jet's freed pages keep theirs).
void freePage(PageSet& pages, uint32_t page, std::span<const RowPointer> ownerMaps = {});

// The usage maps of an edit, read and changed through its PageSet.
namespace usagemap {
// The pages a map lists, ascending (those past the end of the file left out).
std::vector<uint32_t> pages(PageSet& pages, RowPointer map);
bool contains(PageSet& pages, RowPointer map, uint32_t page);
// Sets or clears a page's bit; may allocate bitmap pages (for a reference map, or an
// inline map that outgrows its range).
void set(PageSet& pages, RowPointer map, uint32_t page, bool on);
}  // namespace usagemap

}  // namespace morvela::jet

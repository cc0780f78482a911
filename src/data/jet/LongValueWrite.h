// SPDX-License-Identifier: MIT
// Writing memo and OLE values as Jet stores them, and freeing the rows of replaced ones.
//
// Definition in the row (12 bytes): bytes 0-2 the stored length, byte 3 the form (0x80
// inline, 0x40 one long-value row, 0x00 a chain), bytes 4-7 a row pointer to the first
// long-value row, 8-11 zero; an inline value follows the 12 bytes.
//   inline:  up to 64 bytes, inside the row (Access keeps no longer values there);
//   single:  one row of exactly the value, up to one page's piece (2032 / 4072 bytes);
//   chain:   rows of a 4-byte pointer to the next row (0 in the last) and a piece, full
//            pieces of 2032 / 4072 bytes each filling a page of its own.
// New rows go on the column's long-value pages (its usage maps in the table definition)
// that have room, else on pages taken with PageAllocator and entered in those maps. A
// freed value's rows are deleted; a page left with no rows goes back to the maps.
//
// Jet 4 memo text is stored compressed where the column allows it (extra flag 0x01) and
// the compressed form is shorter: after FF FE, runs of characters U+0001-U+00FF as single
// bytes and other runs as UTF-16LE units, a 0x00 byte switching between them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/jet/JetFormat.h"
#include "data/jet/PageSet.h"
#include "data/jet/TableDefinition.h"

namespace morvela::jet {

// Values up to this many bytes stay inside the row.
inline constexpr size_t kInlineLongValueLimit = 64;
// The stored length has 24 bits under every reading of the definition.
inline constexpr size_t kLongValueMaxLength = 0xFFFFFF;

// A long value's piece on one long-value row.
inline size_t longValuePiece(const JetFormat& f) { return f.jet3() ? 2032 : 4072; }

// The compressed form of Jet 4 text, when it is shorter than the plain one (or even if
// not) and every unit can be written in it.
std::optional<std::vector<uint8_t>> compressJet4Text(const std::u16string& s, bool evenIfLonger = false);

// The rows a stored definition points to, in chain order; empty for an inline or empty
// value. Throws EngineError (3049) for a value the reader would refuse (LongValueChain.h)
// and for a row outside the file or not on a long-value page.
std::vector<RowPointer> longValueRows(PageSet& pages, std::span<const uint8_t> definition);

// Puts a value's bytes in long-value rows and returns its definition (single or chain).
// column: the owner of the value, for its usage maps; preferred: pages tried first (those
// of the value it replaces).
std::vector<uint8_t> writeLongValue(PageSet& pages, const TableDefinition& table, const JetColumn& column,
                                    std::span<const uint8_t> payload, std::span<const uint32_t> preferred = {});

// The definition of an inline value.
std::vector<uint8_t> inlineLongValue(std::span<const uint8_t> payload);

// Deletes the rows of a replaced value; returns the pages they were on.
std::vector<uint32_t> deleteLongValueRows(PageSet& pages, const std::vector<RowPointer>& rows);

// Pages of `candidates` left with no rows go back to the maps of the table's long-value
// columns that list them (pages no map of the table lists are kept).
void returnEmptyLongValuePages(PageSet& pages, const TableDefinition& table, std::span<const uint32_t> candidates);

}  // namespace morvela::jet

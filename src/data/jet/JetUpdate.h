// SPDX-License-Identifier: MIT
// Writing an edited row back into a Jet file, in named steps (JetTable::update):
//   check the change    the table and columns allow it, the values fit their columns
//                       (Required, Allow zero length, size, code page); before the file
//                       is opened
//   find the row        its own slot and, for a moved row, where its bytes are now
//   encode the values   the row taken apart (RowModel), its columns given their new bytes
//   place long values   the replaced values' rows freed; memo and OLE values inside the
//                       row up to 64 bytes, else in long-value rows (LongValueWrite.h)
//   place the row       over its old bytes (the rows below it in the page move by the
//                       difference), or moved to another page of the table with room, or
//                       a new one, its own slot keeping a pointer (a row moved before is
//                       re-pointed from its own slot, never chained)
//   update indexes      IndexMaintenance.h
//   commit              every changed and new page staged and written through the journal
//
// Refused, changing nothing: autonumber and calculated columns, Jet's system tables,
// what the index step cannot do, rows this writer does not reproduce byte for byte, a
// row longer than a page. Encoded (RC4) pages are written encoded.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "data/jet/JetFormat.h"
#include "data/jet/TableDefinition.h"

namespace morvela::jet {

// A row's parts as stored.
struct RowModel {
    uint16_t columnCount = 0;                // the row's own n
    std::vector<uint8_t> nullMask;           // (n + 7) / 8 bytes, bit set = value present
    std::vector<uint8_t> fixed;              // the fixed area
    bool hasVarTable = false;                // the table has variable columns
    std::vector<std::vector<uint8_t>> vars;  // one entry per variable slot the row holds
    std::vector<uint8_t> slack;              // unused bytes after the variable data, kept

    bool present(uint16_t number) const {
        return number < columnCount && ((nullMask[number / 8] >> (number % 8)) & 1) != 0;
    }
    void setPresent(uint16_t number, bool on);
    // Grows the row to n columns (a longer null mask, the new columns Null); throws
    // EngineError when a row cannot count that many.
    void growColumns(uint32_t n);
};

// Takes a row apart; nullopt when its tables are inconsistent.
std::optional<RowModel> decodeRow(const JetFormat& f, const TableDefinition& t, const uint8_t* row, size_t length);
// Puts a row together (Jet 3: with the jump table its length calls for).
std::vector<uint8_t> encodeRow(const JetFormat& f, const RowModel& row);

}  // namespace morvela::jet

// Writing an edited row back into a Jet file. A row is taken apart into its parts
// (RowModel), changed, and put together again; when its length stays the same it is
// written over itself, otherwise it is rewritten within its page: the rows below it
// in the page move by the difference, their slot offsets follow (flags kept) and the
// page's free-space count is set to lowest row start minus slot table end.
//
// Long values (memo, OLE) are kept as Access keeps them: up to 64 bytes inside the row,
// longer ones as one long-value row of at most a page's piece (2032 / 4072 bytes): over
// the old value's first row when its page has room (a chain's other rows are marked
// deleted), else as a new row on one of the column's long-value pages (its usage map in
// the table definition) that has room. No long-value page is allocated: without room a
// value stays inside the row up to a quarter page, and anything longer is refused. The
// rows of a replaced long value are marked deleted.
//
// Refused, changing nothing: columns an index covers ("此列有索引,不能修改"),
// autonumber and calculated columns, Jet's system tables, a row (or long-value row)
// that no longer fits its page, Jet 3 text the database's code page cannot hold.
// Encoded (RC4) pages are written encoded.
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
    // Grows the row to n columns (a longer null mask, the new columns Null).
    void growColumns(uint16_t n);
};

// Takes a row apart; nullopt when its tables are inconsistent.
std::optional<RowModel> decodeRow(const JetFormat& f, const TableDefinition& t, const uint8_t* row, size_t length);
// Puts a row together (Jet 3: with the jump table its length calls for).
std::vector<uint8_t> encodeRow(const JetFormat& f, const RowModel& row);

}  // namespace morvela::jet

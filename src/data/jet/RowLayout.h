// SPDX-License-Identifier: MIT
// One row's parts: its column count, null mask, fixed area and variable offsets, found
// from the end of the row as Jet 3 and Jet 4 lay them out. Every offset is checked
// against the row when the layout is taken, so reading a column afterwards cannot
// leave the row.
//
// Jet 4 (positions from the row start, len = row length, nm = (n + 7) / 8):
//   0                   u16  column count n
//   2..                      fixed area (column at 2 + fixed offset)
//   ..                       variable data
//   len-nm-4-2*nv       u16  end of the variable data
//   len-nm-4-2*i        u16  start of variable column i
//   len-nm-2            u16  nv, variable entries in this row
//   len-nm              nm   null mask, bit per column number, 1 = present
// Jet 3: u8 fields; c = len-2-nm-J with J = (len-1)/256 jump bytes at len-2-nm-k;
//   c-i start of variable column i (low byte), c-nv end of data, len-1-nm nv.
//   Jump entry k names the first list entry at or past 256 * (k + 1).
// Without variable columns in the table there is no variable part at all.
#pragma once

#include <cstdint>

#include "data/jet/JetFormat.h"
#include "data/jet/TableDefinition.h"

namespace morvela::jet {

class RowLayout {
public:
    // Takes the layout of the row [data, data + length). Throws EngineError (3049)
    // naming where (page, row) when the row's own tables do not fit it.
    void parse(const JetFormat& f, const TableDefinition& t, const uint8_t* data, uint16_t length, uint32_t page,
               uint16_t slot);

    const uint8_t* data() const { return data_; }
    uint16_t length() const { return length_; }
    uint16_t columnCount() const { return columnCount_; }

    // Whether the null-mask bit of the column is set (false for columns the row predates).
    bool present(uint16_t number) const {
        if (number >= columnCount_) return false;
        return (data_[nullMaskAt_ + number / 8] >> (number % 8)) & 1;
    }

    // The bytes of a fixed column, or false when they do not fit in the row's fixed area.
    bool fixedBytes(const JetColumn& c, const uint8_t*& p) const {
        const uint32_t start = fixedStart_ + c.fixedOffset;
        if (start + c.length > fixedEnd_) return false;
        p = data_ + start;
        return true;
    }

    // The bytes of a variable column; false when the row has no entry for it (it predates
    // the column). Throws EngineError when the offsets are out of order or outside the row.
    bool varBytes(uint16_t varIndex, const uint8_t*& p, uint16_t& len) const;

private:
    uint16_t varOffset(uint16_t i) const;

    const JetFormat* f_ = nullptr;
    const uint8_t* data_ = nullptr;
    uint16_t length_ = 0;
    uint16_t columnCount_ = 0;
    uint16_t nullMaskAt_ = 0;
    uint16_t varCount_ = 0;
    uint16_t fixedStart_ = 0;
    uint16_t fixedEnd_ = 0;   // where the variable part's tables begin
    uint16_t offsetsAt_ = 0;  // Jet 3: c; Jet 4: the position of variable column 0's offset
    uint8_t jumps_[8] = {};   // Jet 3 jump table
    uint8_t jumpCount_ = 0;
    uint32_t page_ = 0;
    uint16_t slot_ = 0;
};

}  // namespace morvela::jet

// SPDX-License-Identifier: MIT
// The one walk over a stored memo or OLE value: its definition in the row and the
// long-value rows it points to, with every check of the chain in one place. The reader
// copies the pieces; an edit lists the rows to free them. Rows are fetched by the
// caller, from the pages it reads (the page cache, or the pages of an edit).
//
// Definition in the row (12 bytes):
//   0-3   length (low 30 bits) and form (top 2 bits of byte 3): 0x80 inline, 0x40 one
//         long-value row, 0x00 a chain of long-value rows
//   4-7   row pointer to the (first) long-value row
//   8-11  unused
//   12-   an inline value's bytes
// A chain's rows each begin with the 4-byte pointer to the next row (0 in the last),
// followed by a piece of the value; the pieces add up to the length.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "data/jet/DataPage.h"
#include "data/jet/JetFormat.h"

namespace morvela::jet {

class LongValueChain {
public:
    // definition: the column's bytes in the row; fileBytes: the size of the file, which
    // holds every byte of a value. Throws EngineError (3049) for a definition that is
    // cut short, an inline value that overruns it, a length beyond the file, or an
    // unknown form.
    LongValueChain(std::span<const uint8_t> definition, uint64_t fileBytes);

    uint32_t length() const { return length_; }
    bool isInline() const { return inline_; }
    // An inline value's bytes (empty otherwise).
    std::span<const uint8_t> inlineBytes() const { return inlineBytes_; }
    // One long-value row holds the whole value.
    bool single() const { return single_; }

    // No row is left to visit (always so for an inline or empty value).
    bool done() const { return done_; }
    // The row to visit next; !done().
    RowPointer next() const { return next_; }
    // What points there, for the fetch's error messages.
    const char* what() const { return single_ ? "a long value" : "a long value's chain"; }

    // The bytes of the value held by the row next() names, given that row's bytes; moves
    // on to the row after it. Throws EngineError (3049) for a row too short for its
    // piece, a chain that ends before the value does, or one that comes back to a row.
    std::span<const uint8_t> take(RowBytes row);

private:
    std::span<const uint8_t> takeFromChain(RowBytes row);

    uint32_t length_ = 0;
    bool inline_ = false;
    bool single_ = false;
    bool done_ = true;
    std::span<const uint8_t> inlineBytes_;
    RowPointer next_;
    uint64_t got_ = 0;
    // Brent's check stops a loop early; the rows visited, checked once the value is
    // complete, catch a row visited twice before the loop closed on the mark.
    uint32_t mark_ = 0;
    uint64_t steps_ = 0;
    uint64_t power_ = 1;
    std::vector<uint32_t> visited_;
};

}  // namespace morvela::jet

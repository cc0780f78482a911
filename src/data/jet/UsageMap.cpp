// SPDX-License-Identifier: MIT
#include "data/jet/UsageMap.h"

namespace morvela::jet {

// Judges a map's row by its kind byte and length, and turns a page number into the byte and mask
// of its bit.
UsageMap::Fault UsageMap::check(const uint8_t* row, size_t length) {
    if (length < 1) return Fault::Empty;
    if (row[0] == kInlineMapKind) return length < kInlineHeader ? Fault::CutShort : Fault::None;
    return row[0] == kReferenceMapKind ? Fault::None : Fault::UnknownKind;
}

UsageMap::Place UsageMap::place(uint32_t page) const {
    Place at;
    uint64_t bit = 0;
    if (isInline()) {
        // Comparing with first() before subtracting keeps the unsigned difference from wrapping.
        if (page < first() || page - first() >= span()) return at;
        at.in = Place::In::Row;
        bit = page - first();
        at.byte = kInlineHeader + bit / 8;
    } else {
        const uint64_t k = page / pagesPerBitmap();
        if (!hasSlot(k)) return at;
        at.in = Place::In::Bitmap;
        at.slot = static_cast<size_t>(k);
        bit = page % pagesPerBitmap();
        at.byte = kBitmapHeader + bit / 8;
    }
    // Page 13 in an inline map starting at page 3 is bit 10: byte 5 + 1 = 6, mask 0x04.
    at.mask = static_cast<uint8_t>(1u << (bit % 8));
    return at;
}

}  // namespace morvela::jet

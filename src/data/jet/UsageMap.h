// SPDX-License-Identifier: MIT
// The layout of a usage map: whether its row is well formed, which page each bit stands
// for and where the bit of page N lives. One decoder for the reader (the pages a table
// owns, read through PageFile) and the allocator (an edit's maps, read and written
// through PageSet); each reaches the map's row and bitmap pages its own way and words
// its own errors.
//
// A usage map is a row on a data page; byte 0 is its kind:
//   inline (0x00):     bytes 1-4 = the first page covered, then a bitmap to the end of
//                      the row; bit b of byte i (least significant first) stands for
//                      page first + 8 i + b.
//   reference (0x01):  then u32 numbers of usage bitmap pages (type 0x05) to the end of
//                      the row, 0 = none; a bitmap page's bits follow its 4-byte header,
//                      and the one named in slot k covers pages k * (page size - 4) * 8
//                      onward.
// A set bit lists the page. In a table's maps that is a page the table owns (or has
// room on); in the global map (page 1, row 0) it is a page that is free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "data/io/Coding.h"
#include "data/jet/JetFormat.h"

namespace morvela::jet {

inline constexpr uint8_t kInlineMapKind = 0x00;
inline constexpr uint8_t kReferenceMapKind = 0x01;

// Calls visit(first + i) for every set bit i of bits[0, length), in ascending order.
template <class Visit>
void forEachSetBit(const uint8_t* bits, size_t length, uint64_t first, Visit&& visit) {
    for (size_t i = 0; i < length; ++i) {
        if (bits[i] == 0) continue;
        for (unsigned b = 0; b < 8; ++b)
            if (bits[i] & (1u << b)) visit(first + 8ull * i + b);
    }
}

inline bool isUsageBitmap(const uint8_t* page) { return page[0] == kPageUsageBitmap; }

class UsageMap {
public:
    static constexpr size_t kInlineHeader = 5;       // kind, u32 first page
    static constexpr size_t kBitmapHeader = 4;       // of a usage bitmap page
    static constexpr uint32_t kLastPage = 0xFFFFFF;  // row pointers hold 24-bit page numbers

    // What is wrong with a map's row. A reference map needs no whole slot: it lists no page.
    enum class Fault : uint8_t { None, Empty, CutShort, UnknownKind };
    static Fault check(const uint8_t* row, size_t length);

    // Over a row that check() passes; the row's bytes must outlive this.
    UsageMap(const uint8_t* row, size_t length, uint32_t pageSize) : row_(row), length_(length), pageSize_(pageSize) {}

    bool isInline() const { return row_[0] == kInlineMapKind; }
    // Inline: the first page covered, and how many pages the bitmap covers.
    uint32_t first() const { return readU32(row_ + 1); }
    uint64_t span() const { return 8ull * (length_ - kInlineHeader); }
    // Reference: where slot k's page number lies in the row, whether the row holds it,
    // and the page it names (0 = none).
    static size_t slotAt(size_t k) { return 1 + 4 * k; }
    bool hasSlot(uint64_t k) const { return slotAt(0) + 4 * k + 4 <= length_; }
    uint32_t bitmapPage(size_t k) const { return readU32(row_ + slotAt(k)); }
    uint64_t pagesPerBitmap() const { return 8ull * (pageSize_ - kBitmapHeader); }

    // Where the bit of a page lives: byte and mask in the map's row (Row), or in the
    // bitmap page that slot names (Bitmap). Nowhere: outside an inline map's range, or
    // past a reference map's last slot.
    struct Place {
        enum class In : uint8_t { Row, Bitmap, Nowhere };
        In in = In::Nowhere;
        size_t slot = 0;
        size_t byte = 0;
        uint8_t mask = 0;
    };
    Place place(uint32_t page) const;

    // Calls visit(page), a uint64_t, for every page the map lists, in ascending order.
    // bitmap(n) gives the bytes of bitmap page n (a whole page), checked by the caller;
    // a slot covering pages from limit onward ends the walk unread.
    template <class Bitmap, class Visit>
    void forEachPage(uint64_t limit, Bitmap&& bitmap, Visit&& visit) const {
        if (isInline()) {
            forEachSetBit(row_ + kInlineHeader, length_ - kInlineHeader, first(), visit);
            return;
        }
        for (size_t k = 0; hasSlot(k); ++k) {
            const uint32_t n = bitmapPage(k);
            if (n == 0) continue;
            const uint64_t base = k * pagesPerBitmap();
            if (base >= limit) break;
            const uint8_t* p = bitmap(n);
            forEachSetBit(p + kBitmapHeader, pageSize_ - kBitmapHeader, base, visit);
        }
    }

private:
    const uint8_t* row_;
    size_t length_;
    uint32_t pageSize_;
};

}  // namespace morvela::jet

// SPDX-License-Identifier: MIT
// One index page (type 0x03 node, 0x04 leaf) taken apart into its entries, and put
// together again. Offsets:                          J3     J4
//   type (0x03 node, 0x04 leaf), then 0x01           0      0
//   free bytes (u16)                                  2      2
//   owner TDEF page (u32)                             4      4
//   previous page at this level (u32)                 8      12
//   next page at this level (u32)                     12     16
//   tail child (node pages: the rightmost child)      16     20
//   length of the shared prefix (u8)                  20     24
//   0x01 on node pages, 0 on leaves                    21     26
//   entry-end bitmap, a bit per byte from the first   22     27
//   first entry                                       248    480
// An entry is its key bytes, the indexed row's page (3 bytes, big-endian) and row
// (1 byte); node entries add the child page (4 bytes, big-endian). The first entry is
// stored whole, each later one without the first entry's first prefix bytes; bit b of
// the bitmap marks an entry that ends at first + b. Free bytes = page size - first -
// bytes of the stored entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/jet/JetFormat.h"

namespace morvela::jet::index {

inline constexpr uint8_t kPageIndexNode = 0x03;
inline constexpr uint8_t kPageIndexLeaf = 0x04;

struct IndexPageLayout {
    size_t prev, next, tail, prefix, nodeMark, bitmap, first;
};
IndexPageLayout indexPageLayout(const JetFormat& f);

struct IndexEntry {
    std::vector<uint8_t> key;  // the sort key, without the row pointer
    uint32_t page = 0;         // the indexed row
    uint8_t row = 0;
    uint32_t child = 0;  // node entries

    // The bytes the tree orders by: the key, then the row pointer (big-endian).
    std::vector<uint8_t> sortBytes() const;
};

// Compares two entries as the tree orders them (key, then page, then row).
int compareEntries(const IndexEntry& a, const IndexEntry& b);

struct IndexPage {
    uint8_t type = kPageIndexLeaf;
    uint32_t owner = 0;
    uint32_t prev = 0, next = 0, tail = 0;
    std::vector<IndexEntry> entries;
    std::vector<uint8_t> raw;  // the page as read; header bytes we do not own are kept from it

    bool leaf() const { return type == kPageIndexLeaf; }
};

// Takes an index page apart. Throws EngineError (3049) naming the page when it is not
// an index page or its entries, prefix or free count do not add up.
IndexPage parseIndexPage(const JetFormat& f, const uint8_t* page, uint32_t number);

// The bytes entries take on a page (the first whole, the others without prefix bytes).
size_t storedSize(const JetFormat& f, const std::vector<IndexEntry>& entries, bool node, size_t prefix);
// The longest prefix this writer shares: bytes all entries' keys start with.
size_t sharedKeyPrefix(const std::vector<IndexEntry>& entries);

// Puts a page together; nullopt when the entries do not fit it. Entries are stored
// whole unless that would not fit, and then with their shared key prefix left out.
std::optional<std::vector<uint8_t>> buildIndexPage(const JetFormat& f, const IndexPage& page);

}  // namespace morvela::jet::index

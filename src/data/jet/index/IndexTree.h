// SPDX-License-Identifier: MIT
// An index's tree, walked from its root page: node pages whose entries each copy the
// last entry of the child they name (the rightmost child only in the tail field), and
// leaf pages chained at their level. Stale index pages that still name the table as
// their owner but belong to no tree are never looked at: only the root leads anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "data/jet/JetFormat.h"
#include "data/jet/index/IndexPage.h"

namespace morvela::jet::index {

// Decoded pages by number (the file's pages, or a writer's copies of them). Throws
// EngineError for a page beyond the end of the file.
using PageReader = std::function<const uint8_t*(uint32_t)>;

struct TreeWalk {
    std::vector<IndexEntry> entries;  // every leaf entry, in tree order
    std::vector<uint32_t> pages;      // every page of the tree
    int levels = 0;
};

// Walks the whole tree and checks it: page types and owner, entries in strictly
// increasing order across pages, node entries equal to their child's last entry, the
// leaf chain agreeing with the tree, no page reached twice. Throws EngineError (3049)
// describing the first fault.
TreeWalk walkTree(const JetFormat& f, const PageReader& read, uint32_t root, uint32_t owner);

// The path from the root to the leaf where an entry belongs: page numbers, and in each
// node the index of the entry followed (entries.size() for the tail).
struct TreePath {
    std::vector<uint32_t> pages;
    std::vector<size_t> slots;
};
TreePath findLeaf(const JetFormat& f, const PageReader& read, uint32_t root, const IndexEntry& e);

// Whether some leaf entry has exactly this key (any row).
bool containsKey(const JetFormat& f, const PageReader& read, uint32_t root, const std::vector<uint8_t>& key,
                 const IndexEntry* except = nullptr);

}  // namespace morvela::jet::index

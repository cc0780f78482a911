// SPDX-License-Identifier: MIT
// Changing one index's tree: an entry removed or inserted in key order, a full page
// split in two and the split carried up the tree, an emptied page taken out of it.
//
// A split keeps the full page's number for its upper half and puts the lower half on a
// new page chained before it at the same level; the parent gains an entry for the new
// page (a copy of its last entry) in front of the one for the old page, whose last entry
// is unchanged. The root keeps its page number (the table definition names it): a full
// root hands both halves to two new pages and becomes a node over them. Every node
// entry stays a copy of the last entry below it, and every level stays chained. As in
// Jet's trees, only the last node page of a level has a tail, naming the last page of the
// level below, which has no entry of its own; every other child page has its entry.
#pragma once

#include <cstdint>
#include <vector>

#include "data/jet/JetFormat.h"
#include "data/jet/index/IndexPage.h"

namespace morvela::jet::index {

// Where a tree's pages are while it changes: decoded and changeable in place, new ones
// taken and emptied ones given back (by the edit's page set, so nothing is written until
// the whole edit is).
class IndexPageStore {
public:
    virtual ~IndexPageStore() = default;
    virtual std::vector<uint8_t>& page(uint32_t n) = 0;
    // A new page, zeroed but for its type, 0x01 and the owner field.
    virtual uint32_t allocate(uint8_t type) = 0;
    virtual void release(uint32_t n) = 0;
};

class IndexTreeWriter {
public:
    IndexTreeWriter(const JetFormat& f, IndexPageStore& pages, uint32_t root, uint32_t owner)
        : f_(f), pages_(pages), root_(root), owner_(owner) {}

    // Throws EngineError (3049) when the tree has no such entry or is damaged.
    void remove(const IndexEntry& e);
    // Throws EngineError (3049) when the tree already has the entry or is damaged.
    void insert(const IndexEntry& e);

private:
    struct Step {
        uint32_t page;
        size_t slot;  // in the parent: the entry followed (entries.size() = the tail)
    };
    std::vector<Step> pathTo(const IndexEntry& e);
    IndexPage load(uint32_t n);
    // Writes the page; false when its entries do not fit.
    bool store(uint32_t n, const IndexPage& p);
    void storeOrFail(uint32_t n, const IndexPage& p);
    // Puts entries on page path[level] (which are too many for one page) by splitting it.
    void split(std::vector<Step>& path, size_t level, IndexPage page);
    // Inserts a node entry into path[level]'s page before the given slot.
    void insertIntoNode(std::vector<Step>& path, size_t level, size_t slot, const IndexEntry& e);
    // The subtree under path[level] has a new last entry: copy it into the ancestors.
    void lastChanged(const std::vector<Step>& path, size_t level, const IndexEntry& last);
    // A node page that has become the last of its level: its last child becomes its tail
    // (and so on down the levels).
    void becomeLast(uint32_t n);
    // Takes an emptied page out of its level's chain and out of its parent.
    void unlink(std::vector<Step>& path, size_t level, const IndexPage& page);
    void setPrev(uint32_t n, uint32_t prev);
    void setNext(uint32_t n, uint32_t next);

    const JetFormat& f_;
    IndexPageStore& pages_;
    uint32_t root_;
    uint32_t owner_;
};

}  // namespace morvela::jet::index

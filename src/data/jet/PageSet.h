// SPDX-License-Identifier: MIT
// The pages one edit of a Jet file touches, decoded, as they are on disk under the
// edit's write lock. Pages are read through the journaled write, changed in memory and
// staged together (encoded again with their page keys when the file is RC4-encoded), so
// an edit that fails half-way has changed nothing. New pages are appended past the end
// of the file here; PageAllocator decides when to take one.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "data/jet/JetFormat.h"

namespace morvela::io {
class JournaledWrite;
}

namespace morvela::jet {

class PageSet {
public:
    // key: the database key (0 = pages stored plain).
    PageSet(io::JournaledWrite& w, const JetFormat& f, uint32_t key);

    const JetFormat& format() const { return f_; }
    // Pages in the file, those appended by this edit included (at most 2^24: row
    // pointers hold 24-bit page numbers).
    uint32_t pageCount() const { return pageCount_; }
    // Pages the file had when the edit began.
    uint32_t originalPageCount() const { return originalPageCount_; }

    // Page n decoded, for reading and changing. Throws EngineError (3049) for a page
    // beyond the end of the file.
    std::vector<uint8_t>& page(uint32_t n);
    // Whether this edit has read (or appended) page n.
    bool has(uint32_t n) const { return pages_.contains(n); }
    // A new zero page at the end of the file; throws when the file cannot grow.
    uint32_t appendPage();

    // Pages this edit gave back (PageAllocator): the only pages it has read that it may
    // take again.
    void markFreed(uint32_t n, bool freed) {
        if (freed)
            freed_.insert(n);
        else
            freed_.erase(n);
    }
    bool freedHere(uint32_t n) const { return freed_.contains(n); }

    // Usage maps whose pages are in use whatever the global map says (the edited table's):
    // PageAllocator never takes a page they list.
    void addMapsInUse(const std::vector<RowPointer>& maps) { inUse_.insert(inUse_.end(), maps.begin(), maps.end()); }
    const std::vector<RowPointer>& mapsInUse() const { return inUse_; }

    // Stages every page appended or changed (pages only read are not written).
    void stageAll();

private:
    void crypt(uint32_t n, std::vector<uint8_t>& p) const;

    io::JournaledWrite& w_;
    const JetFormat& f_;
    uint32_t key_;
    uint32_t originalPageCount_;
    uint32_t pageCount_;
    std::map<uint32_t, std::vector<uint8_t>> pages_;
    std::map<uint32_t, std::vector<uint8_t>> original_;  // as read, to stage only changed pages
    std::set<uint32_t> freed_;
    std::vector<RowPointer> inUse_;
};

}  // namespace morvela::jet

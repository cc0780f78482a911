// SPDX-License-Identifier: MIT
#include "data/io/ResidentChunks.h"

#include <sys/mman.h>

#include <algorithm>
#include <iterator>

namespace morvela::io {

// Remembers a few chunk numbers with rising use stamps, and when a new chunk needs a slot, tells
// the kernel to drop the pages of the chunk with the oldest stamp. The mapping is only borrowed,
// and reset forgets all earlier use.
void ResidentChunks::reset(uint8_t* map, size_t length, unsigned chunkShift, size_t slots) {
    map_ = map;
    length_ = length;
    shift_ = chunkShift;
    slots_ = std::min(slots, kMaxSlots);
    std::fill(std::begin(chunkOf_), std::end(chunkOf_), UINT64_MAX);
    std::fill(std::begin(stamp_), std::end(stamp_), 0);
    last_ = UINT64_MAX;
    clock_ = 0;
}

void ResidentChunks::use(uint64_t chunk) {
    size_t slot = slots_;
    size_t victim = 0;
    for (size_t i = 0; i < slots_; ++i) {
        if (chunkOf_[i] == chunk) slot = i;
        // Used slots have stamps from 1 up, so empty ones, at 0, are filled before any chunk is
        // dropped.
        if (stamp_[i] < stamp_[victim]) victim = i;
    }
    if (slot == slots_) {
        slot = victim;
        if (chunkOf_[slot] != UINT64_MAX) {
            const size_t bytes = size_t{1} << shift_;
            const size_t at = static_cast<size_t>(chunkOf_[slot]) << shift_;
            // The last chunk may be short: 2.5 MiB in 1 MiB chunks gives chunk 2 only 0.5 MiB.
            if (map_ && at < length_) ::madvise(map_ + at, std::min(bytes, length_ - at), MADV_DONTNEED);
        }
        chunkOf_[slot] = chunk;
    }
    stamp_[slot] = ++clock_;
    last_ = chunk;
}

}  // namespace morvela::io

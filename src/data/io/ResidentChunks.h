// SPDX-License-Identifier: MIT
// Bounded residency for a read-only mapping of a file. The mapping is tracked in
// chunks (a power of two of bytes each); touching a chunk that is not among the most
// recently used few drops the least recently used one from memory (MADV_DONTNEED: the
// next touch faults it in again from the page cache). A scan of a file of any size so
// keeps only a few chunks resident, and copies nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvela::io {

class ResidentChunks {
public:
    static constexpr size_t kMaxSlots = 16;

    // Starts tracking length bytes mapped at map, in chunks of 1 << chunkShift bytes,
    // slots of them (at most kMaxSlots) resident at once.
    void reset(uint8_t* map, size_t length, unsigned chunkShift, size_t slots);

    // Marks a chunk as used; the chunk touched last costs one comparison.
    void touch(uint64_t chunk) {
        if (chunk != last_) use(chunk);
    }
    // Marks the chunks that hold [offset, offset + length) as used.
    void touchRange(uint64_t offset, size_t length) {
        const uint64_t first = offset >> shift_;
        const uint64_t last = (offset + (length > 0 ? length - 1 : 0)) >> shift_;
        touch(first);
        for (uint64_t chunk = first + 1; chunk <= last; ++chunk) touch(chunk);
    }

private:
    void use(uint64_t chunk);

    uint8_t* map_ = nullptr;
    size_t length_ = 0;
    unsigned shift_ = 20;
    size_t slots_ = 0;
    uint64_t chunkOf_[kMaxSlots] = {};
    uint64_t stamp_[kMaxSlots] = {};
    uint64_t last_ = UINT64_MAX;
    uint64_t clock_ = 0;
};

}  // namespace morvela::io

// SPDX-License-Identifier: MIT
#include "export/DocumentBytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

namespace morvela::exporting {

namespace {

// From this size on a buffer is a mapping of its own. A part's buffer doubles several
// times on its way up, and malloc keeps each outgrown block in its thread's arena,
// which with a dozen workers held more memory than the parts themselves; a mapping
// grows in place or moves without a copy, and what it leaves goes back to the system.
constexpr size_t kMappedFrom = 128 * 1024;

size_t pageRounded(size_t n) {
    static const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

}  // namespace

void DocumentBytes::grow(size_t needed) {
    size_t capacity = std::max(capacity_ * 2, needed + 4096);
    if (capacity < kMappedFrom) {
        char* grown = static_cast<char*>(std::malloc(capacity));
        if (grown == nullptr) throw std::bad_alloc();
        if (size_) std::memcpy(grown, data_, size_);
        release();
        data_ = grown;
        capacity_ = capacity;
        return;
    }
    capacity = pageRounded(capacity);
    void* grown = mapped_ ? ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
                          : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    if (!mapped_) {
        if (size_) std::memcpy(grown, data_, size_);
        release();
    }
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
    mapped_ = true;
}

void DocumentBytes::release() {
    if (data_ == nullptr) return;
    if (mapped_)
        ::munmap(data_, capacity_);
    else
        std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    mapped_ = false;
}

}  // namespace morvela::exporting

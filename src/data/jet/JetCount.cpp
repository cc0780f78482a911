// SPDX-License-Identifier: MIT
// Counting a large table, on several threads where there are cores. Each lists the slots
// of its share of the table's data pages; the shares are then joined in order. A thread
// reads its pages with pread, in runs of up to kRunPages pages, so that a cold file is
// read by a few requests at once rather than a page fault at a time, and nothing of
// the count stays mapped. On one or two cores, pages already in memory are read in
// place through the mapping instead (only their headers and slot tables are touched),
// each thread dropping what it has read from the process as it goes.
#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "data/EngineError.h"
#include "data/io/Cores.h"
#include "data/jet/DataPage.h"
#include "data/jet/JetTable.h"

namespace morvela::jet {

namespace {
// Measured on the 1,000,000-row Jet 4 table out of the page cache (medians of 31 runs,
// cat of the file 64 ms): 8 threads reading only adjacent pages in runs of 256 took 74 ms,
// 4 threads in runs of 64 that take in short gaps 66 ms. A few streams keep the device
// busy and more only compete; a table's data pages lie between its long values' pages,
// and reading a gap of a few pages costs less than one more request.
constexpr size_t kRunPages = 64;
constexpr uint32_t kGapPages = 8;
// Pages read in place are dropped from the process in stretches of this many.
constexpr size_t kDropPages = 256;
// In memory, mostly: the few pages that are not are read by the faults.
constexpr double kMappedShare = 0.95;
constexpr size_t kMaxThreadsInPlace = 2;
constexpr size_t kMinPagesPerThread = 64;
constexpr size_t kMaxThreads = 4;
// Pages looked at in place are asked for this many ahead: each first touch misses the
// caches, and the misses overlap rather than wait in turn (a pinned Jet 4 count: 15 ms to 13).
constexpr size_t kAhead = 8;
}  // namespace

bool JetTable::countInParallel() {
    PageFile& file = file_->pages;
    // Even on one core (in memory: no pages copied; out of it: read, not faulted in);
    // small tables, pages beyond the end of the file and encoded files are left to the
    // one-thread count.
    const size_t threads = std::min<size_t>({io::usableCores(), kMaxThreads, pages_.size() / kMinPagesPerThread});
    if (threads < 1 || !file.isMapped() || pages_.back() >= file.pageCount()) return false;
    // In place where there are few cores to share the copying (a pinned count of the
    // 1,000,000-row table: 14 ms against 45); on more, faults scale worse than reads.
    const bool inPlace = threads <= kMaxThreadsInPlace && file.residentShare(pages_) >= kMappedShare;
    const JetFormat& f = *file_->format;
    const size_t pageSize = file.pageSize();

    // Each share lists its slots and pages straight into its own stretch of the final
    // lists, which are then closed up in place: no second copy of them is made (faulting
    // in a fresh one cost a sixth of a warm count). Jet's own counter, spread over the
    // shares by their pages, sizes each share's stretch of slots; a share that outgrows
    // its stretch (a stale or damaged counter) goes on in a list of its own.
    struct Share {
        size_t pageBegin = 0, pageEnd = 0;  // into pages_, and the share's stretch of index_
        size_t slotsBase = 0, room = 0;     // its stretch of slots_
        size_t pages = 0;                   // index entries written
        size_t used = 0;                    // slots listed
        SlotList spilled;                   // all its slots, once they outgrew the stretch
        bool spilledOver = false;
        std::exception_ptr error;
    };
    std::vector<Share> shares(threads);
    const size_t maxSlots = (f.pageSize - f.dataSlotTable) / 2;
    const double rowsPerPage = static_cast<double>(std::min<size_t>(def_.storedRowCount, pages_.size() * maxSlots)) /
                               static_cast<double>(pages_.size());
    size_t room = 0;
    for (size_t t = 0; t < threads; ++t) {
        Share& s = shares[t];
        s.pageBegin = pages_.size() * t / threads;
        s.pageEnd = pages_.size() * (t + 1) / threads;
        s.slotsBase = room;
        s.room = static_cast<size_t>(rowsPerPage * 1.02 * static_cast<double>(s.pageEnd - s.pageBegin)) + 64;
        room += s.room;
    }
    index_.clear();
    slots_.clear();
    index_.resize(pages_.size());
    slots_.resize(room);
    const auto work = [&](size_t t) {
        Share& s = shares[t];
        const size_t begin = s.pageBegin;
        const size_t end = s.pageEnd;
        int64_t position = 0;
        const auto take = [&](uint32_t page, const uint8_t* data) {
            const uint16_t n = ownSlots(data, page);
            const size_t first = s.used;
            if (!s.spilledOver && s.used + n > s.room) {
                s.spilled.assign(slots_.begin() + static_cast<std::ptrdiff_t>(s.slotsBase),
                                 slots_.begin() + static_cast<std::ptrdiff_t>(s.slotsBase + s.used));
                s.spilledOver = true;
            }
            if (s.spilledOver)
                listSlots(data, f, n, s.spilled, s.used);
            else
                s.used += listSlots(data, f, n, slots_.data() + s.slotsBase + s.used);
            if (s.used == first) return;
            index_[begin + s.pages++] = PageIndex{page, static_cast<uint32_t>(first), position};
            position += static_cast<int64_t>(s.used - first);
        };
        try {
            if (inPlace) {
                PageFile view(file, PageFile::SharedView{});
                uint32_t dropFrom = begin < end ? pages_[begin] : 0;
                for (size_t i = begin; i < end; ++i) {
                    if (i + kAhead < end) {
                        const uint8_t* ahead = view.page(pages_[i + kAhead]);
                        __builtin_prefetch(ahead);
                        __builtin_prefetch(ahead + 64);
                    }
                    take(pages_[i], view.page(pages_[i]));
                    if (pages_[i] - dropFrom + 1 >= kDropPages || i + 1 == end) {
                        view.dropMapped(dropFrom, pages_[i]);
                        dropFrom = pages_[i] + 1;
                    }
                }
                return;
            }
            std::vector<uint8_t> buffer(kRunPages * pageSize);
            const PageFile::OwnReader reader(file);
            for (size_t i = begin; i < end;) {
                const uint32_t first = pages_[i];
                size_t j = i + 1;
                while (j < end && pages_[j] > pages_[j - 1] && pages_[j] - pages_[j - 1] <= kGapPages + 1 &&
                       pages_[j] - first < kRunPages)
                    ++j;
                const size_t bytes = (pages_[j - 1] - first + 1) * pageSize;
                if (reader.readAt(static_cast<uint64_t>(first) * pageSize, bytes, buffer.data()) != bytes)
                    throw EngineError(err::Corrupt,
                                      "page " + std::to_string(first) + " is cut short: the file ends inside it");
                for (; i < j; ++i) take(pages_[i], buffer.data() + (pages_[i] - first) * pageSize);
            }
        } catch (...) {
            s.error = std::current_exception();
        }
    };
    std::vector<std::thread> running;
    try {
        for (size_t t = 1; t < threads; ++t) running.emplace_back(work, t);
    } catch (const std::system_error&) {
        for (auto& r : running) r.join();
        return false;
    }
    work(0);
    for (auto& r : running) r.join();

    // The first failure in page order is the one the one-thread count meets.
    for (const Share& s : shares)
        if (s.error) {
            index_.clear();
            slots_.clear();
            std::rethrow_exception(s.error);
        }
    // Closed up front to back: each share moves down (never up) over what is already
    // placed, until a share that spilled; from there on, the rest are copied after it.
    size_t pages = 0, slots = 0;
    int64_t position = 0;
    bool inPlaceSoFar = true;
    SlotList tail;
    for (Share& s : shares) {
        inPlaceSoFar = inPlaceSoFar && !s.spilledOver;
        for (size_t k = 0; k < s.pages; ++k) {
            const PageIndex e = index_[s.pageBegin + k];
            index_[pages++] =
                PageIndex{e.page, e.slotsBegin + static_cast<uint32_t>(slots), e.firstPosition + position};
        }
        const uint16_t* from = s.spilledOver ? s.spilled.data() : slots_.data() + s.slotsBase;
        if (inPlaceSoFar)
            std::memmove(slots_.data() + slots, from, s.used * sizeof(uint16_t));
        else
            tail.insert(tail.end(), from, from + s.used);
        slots += s.used;
        position += static_cast<int64_t>(s.used);
        SlotList().swap(s.spilled);
    }
    slots_.resize(slots - tail.size());
    slots_.insert(slots_.end(), tail.begin(), tail.end());
    index_.resize(pages);
    if (slots_.capacity() - slots > slots / 8 + 64) slots_.shrink_to_fit();
    if (index_.capacity() - pages > pages / 8 + 64) index_.shrink_to_fit();
    total_ = position;
    counted_ = true;
    return true;
}

}  // namespace morvela::jet

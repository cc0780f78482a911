// SPDX-License-Identifier: MIT
// Counting a large table, on several threads where there are cores. Each lists the slots
// of its share of the table's data pages; the shares are then joined in order. A thread
// reads its pages with pread, in runs of up to kRunPages pages, so that a cold file is
// read by several requests at once rather than a page fault at a time, and nothing of
// the count stays mapped. On one or two cores, pages already in memory are read in
// place through the mapping instead (only their headers and slot tables are touched),
// each thread dropping what it has read from the process as it goes.
#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "data/EngineError.h"
#include "data/io/Cores.h"
#include "data/jet/DataPage.h"
#include "data/jet/JetTable.h"

namespace morvela::jet {

namespace {
constexpr size_t kRunPages = 256;
// In memory, mostly: the few pages that are not are read by the faults.
constexpr double kMappedShare = 0.95;
constexpr size_t kMaxThreadsInPlace = 2;
constexpr size_t kMinPagesPerThread = 64;
constexpr size_t kMaxThreads = 8;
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

    struct Share {
        std::vector<PageIndex> index;  // positions and slots counted from the share's start
        std::vector<uint16_t> slots;
        size_t used = 0;
        std::exception_ptr error;
    };
    std::vector<Share> shares(threads);
    // Jet's own counter, spread over the shares by their pages, is a good first guess of
    // each share's rows: the shares are joined into one list, and lists grown by doubling
    // would hold up to twice the rows until then (a wrong counter costs only regrowth).
    const size_t maxSlots = (f.pageSize - f.dataSlotTable) / 2;
    const double rowsPerPage = static_cast<double>(std::min<size_t>(def_.storedRowCount, pages_.size() * maxSlots)) /
                               static_cast<double>(pages_.size());
    const auto work = [&](size_t t) {
        Share& s = shares[t];
        const size_t begin = pages_.size() * t / threads;
        const size_t end = pages_.size() * (t + 1) / threads;
        int64_t position = 0;
        const auto take = [&](uint32_t page, const uint8_t* data) {
            const uint16_t n = ownSlots(data, page);
            const auto first = static_cast<uint32_t>(s.used);
            listSlots(data, f, n, s.slots, s.used);
            if (s.used == first) return;
            s.index.push_back(PageIndex{page, first, position});
            position += static_cast<int64_t>(s.used - first);
        };
        try {
            s.index.reserve(end - begin);
            s.slots.resize(static_cast<size_t>(rowsPerPage * 1.02 * static_cast<double>(end - begin)) + 64);
            if (inPlace) {
                PageFile view(file, PageFile::SharedView{});
                uint32_t dropFrom = begin < end ? pages_[begin] : 0;
                for (size_t i = begin; i < end; ++i) {
                    take(pages_[i], view.page(pages_[i]));
                    if (pages_[i] - dropFrom + 1 >= kRunPages || i + 1 == end) {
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
                // Only runs of adjacent pages: reading the other tables' pages between costs
                // more than the extra requests (measured on a cold file).
                while (j < end && pages_[j] == pages_[j - 1] + 1 && pages_[j] - first < kRunPages) ++j;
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
        if (s.error) std::rethrow_exception(s.error);
    size_t slots = 0, pages = 0;
    for (const Share& s : shares) {
        slots += s.used;
        pages += s.index.size();
    }
    index_.clear();
    index_.reserve(pages);
    slots_.clear();
    slots_.reserve(slots);
    int64_t position = 0;
    for (Share& s : shares) {  // each share freed once joined: the index is not held twice
        const auto base = static_cast<uint32_t>(slots_.size());
        for (const PageIndex& e : s.index)
            index_.push_back(PageIndex{e.page, e.slotsBegin + base, e.firstPosition + position});
        slots_.insert(slots_.end(), s.slots.begin(), s.slots.begin() + static_cast<std::ptrdiff_t>(s.used));
        position += static_cast<int64_t>(s.used);
        std::vector<PageIndex>().swap(s.index);
        std::vector<uint16_t>().swap(s.slots);
    }
    total_ = position;
    counted_ = true;
    return true;
}

}  // namespace morvela::jet

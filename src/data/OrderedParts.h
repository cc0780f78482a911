// SPDX-License-Identifier: MIT
// Parts of a job done by worker threads and taken by the calling thread in order: the
// runner of a table read in parts (TableSource::partCount), whatever is made of the
// rows. A ring of slots holds the parts in flight; a worker takes the next part
// number, waits until its slot has been taken and released, and fills it; the caller
// takes slot after slot in part order. Each hand-off is one atomic store and one wake,
// and the parts in flight are at most the slots, so memory stays bounded.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "data/Source.h"

namespace morvela {

// A fill's walk of one part: each live row to onRow in order, until the part ends or
// stopped is set; the failure that ended it, if any (the rows before it are kept).
template <class OnRow>
std::exception_ptr readPart(PartReader& reader, size_t part, const std::atomic<bool>& stopped, OnRow&& onRow) {
    try {
        reader.begin(part);
        RowId row = 0;
        while (reader.next(row)) {
            onRow(row);
            if (stopped.load(std::memory_order_relaxed)) break;
        }
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

template <class Part>
class OrderedParts {
public:
    // More parts than this are not run (the ring's turns would overflow).
    static constexpr size_t kMaxParts = UINT32_MAX / 2;

    // fill(worker, part, out, stopped) fills out with part (worker: 0 .. workers - 1,
    // each index used by one thread at a time); it should end early once stopped is set.
    using Fill = std::function<void(unsigned worker, size_t part, Part& out, const std::atomic<bool>& stopped)>;

    // With workers 0, or when no thread can be started, take() fills each part itself
    // as worker 0.
    OrderedParts(size_t parts, unsigned workers, Fill fill)
        : parts_(static_cast<uint32_t>(parts)), fill_(std::move(fill)) {
        // A few more slots than workers: one being taken, the next ones ready.
        slotCount_ = static_cast<size_t>(workers) + 2;
        slots_ = std::make_unique<Slot[]>(slotCount_);
        for (size_t i = 0; i < slotCount_; ++i) slots_[i].turn.store(static_cast<uint32_t>(i));
        for (unsigned i = 0; i < workers; ++i) {
            try {
                threads_.emplace_back([this, i] { run(i); });
            } catch (const std::system_error&) {
                break;  // fewer threads than asked
            }
        }
    }
    ~OrderedParts() { stop(); }
    OrderedParts(const OrderedParts&) = delete;
    OrderedParts& operator=(const OrderedParts&) = delete;

    // Part k filled, waiting for it; parts are taken 0, 1, ... each once.
    Part& take(uint32_t k) {
        Slot& s = slots_[k % slotCount_];
        if (threads_.empty()) {
            fill_(0, k, s.part, stopped_);
            return s.part;
        }
        for (uint32_t r = s.ready.load(std::memory_order_acquire); r != k + 1;
             r = s.ready.load(std::memory_order_acquire))
            s.ready.wait(r, std::memory_order_acquire);
        return s.part;
    }

    // Part k has been used: its slot takes part k + the number of slots.
    void release(uint32_t k) {
        Slot& s = slots_[k % slotCount_];
        s.turn.store(static_cast<uint32_t>(k + slotCount_), std::memory_order_release);
        s.turn.notify_all();
    }

    // Ends the workers (a part being filled sees stopped and ends early).
    void stop() {
        stopped_.store(true);
        for (size_t i = 0; i < slotCount_; ++i) {
            slots_[i].turn.store(kStopped, std::memory_order_release);
            slots_[i].turn.notify_all();
        }
        for (auto& t : threads_)
            if (t.joinable()) t.join();
        threads_.clear();
    }

private:
    static constexpr uint32_t kStopped = UINT32_MAX;

    struct alignas(64) Slot {
        std::atomic<uint32_t> turn{0};   // the part this slot takes next, or kStopped
        std::atomic<uint32_t> ready{0};  // 1 + the part it holds, once filled
        Part part;
    };

    void run(unsigned worker) {
        for (;;) {
            const uint32_t k = next_.fetch_add(1, std::memory_order_relaxed);
            if (k >= parts_) return;
            Slot& s = slots_[k % slotCount_];
            for (uint32_t t = s.turn.load(std::memory_order_acquire); t != k;
                 t = s.turn.load(std::memory_order_acquire)) {
                if (t == kStopped) return;
                s.turn.wait(t, std::memory_order_acquire);
            }
            fill_(worker, k, s.part, stopped_);
            s.ready.store(k + 1, std::memory_order_release);
            s.ready.notify_one();
        }
    }

    const uint32_t parts_;
    Fill fill_;
    size_t slotCount_ = 0;
    std::unique_ptr<Slot[]> slots_;
    std::atomic<uint32_t> next_{0};
    std::atomic<bool> stopped_{false};
    std::vector<std::thread> threads_;
};

}  // namespace morvela

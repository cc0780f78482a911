// SPDX-License-Identifier: MIT
#include "tools/morvela-export/RowStream.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "data/text/DumpForm.h"
#include "tools/morvela-export/Commands.h"

namespace morvela::cli {

namespace {

// A batch of rows as the caller copied them: texts one after another in one buffer
// (a copy that allocates nothing once the buffer has grown), every other value as it
// is, with Null standing in the place of a text.
struct alignas(128) Batch {
    std::vector<Value> values;         // rows x columns
    std::vector<uint32_t> textLength;  // per value: its text's length, or kNotText
    std::u16string text;
    size_t rows = 0;
    int64_t firstIndex = 0;
    alignas(128) std::string json;

    static constexpr uint32_t kNotText = UINT32_MAX;
};

// kSlots batches in a ring: the caller fills one while workers format others; the
// worker that formatted batch k writes it once batch k - 1 has been written.
class Pipeline {
public:
    explicit Pipeline(size_t columns) : columns_(columns) {
        const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
        const unsigned workers = std::min(kMaxWorkers, cores - 1);
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
    }
    ~Pipeline() { stop(); }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Copies the current record of fields into the batch being filled; a full batch
    // goes to the workers.
    void add(Fields& fields) {
        Batch& b = slots_[handed_ % kSlots];
        const size_t at = b.rows * columns_;
        if (b.values.size() < at + columns_) {
            b.values.resize(at + columns_);
            b.textLength.resize(at + columns_);
        }
        for (size_t i = 0; i < columns_; ++i) {
            const Value& v = fields(static_cast<int>(i)).Value();
            const auto* s = std::get_if<std::u16string>(&v.variant());
            if (s && s->size() < Batch::kNotText) {
                b.text += *s;
                b.textLength[at + i] = static_cast<uint32_t>(s->size());
            } else {
                b.values[at + i] = v;
                b.textLength[at + i] = Batch::kNotText;
            }
        }
        ++b.rows;
        if (b.rows >= kRowsPerBatch || b.text.size() >= kTextPerBatch) handOff();
    }

    // Writes what is left, then ends the workers. Rethrows a worker's failure.
    void finish() {
        if (slots_[handed_ % kSlots].rows > 0) handOff();
        {
            std::unique_lock lock(mutex_);
            progress_.wait(lock, [this] { return error_ || written_ == handed_; });
        }
        stop();
        if (error_) std::rethrow_exception(error_);
    }

private:
    static constexpr unsigned kMaxWorkers = 6;
    static constexpr uint64_t kSlots = kMaxWorkers * 2;
    static constexpr size_t kRowsPerBatch = 1024;
    static constexpr size_t kTextPerBatch = 1 << 18;

    void handOff() {
        std::unique_lock lock(mutex_);
        const int64_t next = slots_[handed_ % kSlots].firstIndex + static_cast<int64_t>(slots_[handed_ % kSlots].rows);
        ++handed_;
        work_.notify_one();
        progress_.wait(lock, [this] { return error_ || written_ + kSlots > handed_; });
        if (error_) std::rethrow_exception(error_);
        Batch& b = slots_[handed_ % kSlots];
        b.rows = 0;
        b.text.clear();
        b.firstIndex = next;
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        progress_.notify_all();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

    void fail(std::exception_ptr e) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = std::move(e);
        progress_.notify_all();
        work_.notify_all();
    }

    // The rows of b as dumpRow forms them, each rebuilt in row: texts assigned into
    // its strings, so that they too reuse their room.
    void format(Batch& b, std::vector<Value>& row) const {
        b.json.clear();
        row.resize(columns_);
        const char16_t* text = b.text.data();
        for (size_t r = 0; r < b.rows; ++r) {
            for (size_t i = 0; i < columns_; ++i) {
                const size_t at = r * columns_ + i;
                const uint32_t n = b.textLength[at];
                if (n == Batch::kNotText) {
                    row[i] = b.values[at];
                    continue;
                }
                auto* s = std::get_if<std::u16string>(&row[i].variant());
                if (!s) s = &row[i].variant().emplace<std::u16string>();
                s->assign(text, n);
                text += n;
            }
            text::dumpRow(row, b.firstIndex + static_cast<int64_t>(r), b.json);
        }
    }

    void run() {
        std::vector<Value> row;
        for (;;) {
            uint64_t k;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [this] { return stopping_ || error_ || claimed_ < handed_; });
                if (stopping_ || error_) return;
                k = claimed_++;
            }
            Batch& b = slots_[k % kSlots];
            try {
                format(b, row);
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            {
                std::unique_lock lock(mutex_);
                progress_.wait(lock, [&] { return stopping_ || error_ || written_ == k; });
                if (stopping_ || error_) return;
            }
            // Only the worker holding batch k writes now: the order makes the turn.
            try {
                writeOut(b.json);
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            {
                std::lock_guard lock(mutex_);
                ++written_;
            }
            progress_.notify_all();
        }
    }

    const size_t columns_;
    Batch slots_[kSlots];
    std::mutex mutex_;
    std::condition_variable work_, progress_;
    uint64_t handed_ = 0;   // batches given to the workers
    uint64_t claimed_ = 0;  // batches a worker has taken
    uint64_t written_ = 0;  // batches on standard output
    bool stopping_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> threads_;
};

}  // namespace

int64_t streamRows(Recordset& rs) {
    auto& fields = rs.Fields();
    Pipeline pipeline(static_cast<size_t>(fields.Count()));
    int64_t rows = 0;
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
        pipeline.add(fields);
        ++rows;
    }
    pipeline.finish();
    return rows;
}

}  // namespace morvela::cli

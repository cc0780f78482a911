// SPDX-License-Identifier: MIT
// A .dbf table read by several threads at once: its records in parts of kPartRecords,
// each reader a copy of the table reading the table and memo files through windows
// of its own (not mapped, so that no reader's dropping of pages stops the others). The copies open the files again (their descriptors are
// their own; no lock is held on a table while it is read, see io/JournaledWrite).
#include <algorithm>

#include "data/EngineError.h"
#include "data/xbase/XbaseTable.h"

namespace morvela::xbase {

namespace {

// As many records as a Jet part holds in its pages, for the same hand-off cost.
constexpr uint32_t kPartRecords = 2048;

class XbasePartReader final : public PartReader {
public:
    XbasePartReader(std::unique_ptr<XbaseTable> table, uint32_t records)
        : table_(std::move(table)), records_(records) {}

    void begin(size_t part) override {
        record_ = static_cast<uint32_t>(std::min<uint64_t>(part * uint64_t{kPartRecords}, records_));
        end_ = static_cast<uint32_t>(std::min<uint64_t>(record_ + uint64_t{kPartRecords}, records_));
    }
    bool next(RowId& row) override { return table_->nextInRange(record_, end_, row); }
    void read(RowId row, int field, Value& out) override { table_->read(row, field, out); }
    bool readStored(RowId row, int field, StoredText& out) override { return table_->readStored(row, field, out); }

private:
    std::unique_ptr<XbaseTable> table_;
    uint32_t records_;
    uint32_t record_ = 0;
    uint32_t end_ = 0;
};

}  // namespace

bool XbaseTable::nextInRange(uint32_t& record, uint32_t end, RowId& row) {
    for (; record < end; ++record)
        if (isLive(record)) {
            row = record++;
            return true;
        }
    return false;
}

size_t XbaseTable::partCount() { return (records_ + size_t{kPartRecords} - 1) / kPartRecords; }

std::unique_ptr<PartReader> XbaseTable::partReader() {
    OpenOptions options;
    options.codePage = codePageNumber_;
    options.readOnly = true;
    // The copies open the files by name: where another program has put other files under
    // those names since, they would read those, and the table is read whole through its
    // own files instead.
    std::unique_ptr<XbaseTable> copy;
    try {
        copy = std::make_unique<XbaseTable>(files_.tablePath, options);
    } catch (const EngineError&) {
        return nullptr;
    }
    if (copy->file_->identity() != file_->identity() || !copy->memo_ != !memo_ ||
        (memo_ && copy->memo_->identity() != memo_->identity()))
        return nullptr;
    copy->file_->readThroughWindow();
    if (copy->memo_) copy->memo_->readThroughWindow();
    const uint32_t records = std::min(records_, copy->records_);
    return std::make_unique<XbasePartReader>(std::move(copy), records);
}

}  // namespace morvela::xbase

// SPDX-License-Identifier: MIT
// A Jet table read by several threads at once: its data pages (the usage map's
// order) in parts of kPartBytes of pages, each reader a copy of the table over a view of the
// file's mapping; the writer sheds the pages read now and then. A moved row is read where its
// pointer stands, as the one-thread scan reads it, whichever part holds its bytes.
// Files whose pages go through the cache (RC4-encoded ones) are read by one thread.
#include <algorithm>

#include "data/jet/JetTable.h"
#include "data/text/CodePage.h"

namespace morvela::jet {

namespace {

// About 256 KB of rows a part, whatever the page size: every part handed over costs the
// writer a wake-up of a worker (some 20 us on a virtual machine, a tenth of the export
// at 128 KB), and the parts in flight stay around ten megabytes.
constexpr size_t kPartBytes = 256 * 1024;

size_t partPages(const PageFile& pages) {
    return pages.pageSize() == 0 ? 1 : std::max<size_t>(1, kPartBytes / pages.pageSize());
}

class JetPartReader final : public PartReader {
public:
    JetPartReader(std::shared_ptr<JetFile> file, std::unique_ptr<JetTable> table, const std::vector<uint32_t>& pages)
        : file_(std::move(file)), table_(std::move(table)), pages_(pages), partPages_(partPages(file_->pages)) {}

    void begin(size_t part) override {
        page_ = part * partPages_;
        end_ = std::min(page_ + partPages_, pages_.size());
        slot_ = 0;
    }
    bool next(RowId& row) override { return table_->nextInRange(pages_, page_, slot_, end_, row); }
    void read(RowId row, int field, Value& out) override { table_->read(row, field, out); }
    bool readStored(RowId row, int field, StoredText& out) override { return table_->readStored(row, field, out); }

private:
    std::shared_ptr<JetFile> file_;  // before the table: it outlives it
    std::unique_ptr<JetTable> table_;
    const std::vector<uint32_t>& pages_;  // the source table's, which outlives its readers
    const size_t partPages_;
    size_t page_ = 0;
    size_t end_ = 0;
    uint32_t slot_ = 0;
};

}  // namespace

size_t JetTable::partCount() {
    if (!file_->pages.isMapped()) return 0;
    const size_t n = partPages(file_->pages);
    return (pages_.size() + n - 1) / n;
}

std::unique_ptr<PartReader> JetTable::partReader() {
    if (!file_->pages.isMapped()) return nullptr;
    auto view = std::make_shared<JetFile>(*file_, PageFile::SharedView{});
    // The copy reads the pages of this scan, whatever the map says now, through this
    // table's list: a list for each of a dozen readers would cost megabytes.
    auto copy = std::make_unique<JetTable>(view, def_, PagesListedElsewhere{});
    return std::make_unique<JetPartReader>(view, std::move(copy), pages_);
}

void JetTable::shed() { file_->pages.dropMapped(); }

bool JetTable::readStored(RowId row, int field, StoredText& out) {
    if (field < 0 || static_cast<size_t>(field) >= def_.columns.size()) return false;
    const JetColumn& c = def_.columns[static_cast<size_t>(field)];
    if (c.type != coltype::Text && c.type != coltype::Memo) return false;
    std::span<const uint8_t> bytes;
    if (!textBytes(context(), c, layoutOf(row), bytes)) return false;
    if (file_->format->jet3()) {
        out.form = StoredText::Form::Bytes;
        out.codePage = file_->codePage ? file_->codePage->number() : 0;
    } else {
        out.form = StoredText::Form::Jet4;
        out.codePage = 0;
    }
    out.data = bytes.data();
    out.size = bytes.size();
    return true;
}

}  // namespace morvela::jet

// SPDX-License-Identifier: MIT
#include "data/jet/JetTable.h"

#include <algorithm>

#include "data/EngineError.h"
#include "data/jet/AceColumns.h"
#include "data/jet/DataPage.h"
#include "data/text/CodePage.h"

namespace morvela::jet {

JetTable::JetTable(std::shared_ptr<JetFile> file, TableDefinition def)
    : JetTable(std::move(file), std::move(def), PagesListedElsewhere{}) {
    pages_ = readUsageMap(file_->pages, *file_->format, def_.ownedPages, def_.page);
}

JetTable::JetTable(std::shared_ptr<JetFile> file, TableDefinition def, PagesListedElsewhere)
    : file_(std::move(file)), def_(std::move(def)) {
    if (file_->format->jet3()) {
        // Jet 3 names are code-page bytes, in the database's text code page.
        for (auto& c : def_.columns) {
            c.name.clear();
            if (file_->codePage)
                file_->codePage->decode(c.rawName, c.name);
            else
                c.name.assign(c.rawName.begin(), c.rawName.end());
        }
    }
    if (file_->ace) ace_ = AceColumns::forTable(file_, def_);
    fields_.reserve(def_.columns.size());
    for (const auto& c : def_.columns) {
        fields_.push_back(describeColumn(c, *file_->format));
        fields_.back().required = c.required;
        fields_.back().allowZeroLength = c.allowZeroLength;
    }
    if (ace_) ace_->describe(def_, fields_);
}

JetTable::~JetTable() = default;

ValueContext JetTable::context() {
    return ValueContext{&file_->pages, file_->format, file_->codePage, &scratch_, ace_.get()};
}

uint16_t JetTable::listedSlots(uint32_t page, const uint8_t*& data) {
    data = file_->pages.page(page);
    return ownSlots(data, page);
}

uint16_t JetTable::ownSlots(const uint8_t* data, uint32_t page) const {
    if (data[0] != kPageData || pageOwner(data) != def_.page) return 0;
    return slotCount(data, *file_->format, page);
}

size_t JetTable::listSlots(const uint8_t* data, const JetFormat& f, uint16_t n, uint16_t* out) {
    const uint8_t* table = data + f.dataSlotTable;
    // Every slot is written and only the listed ones are kept: no branch per row.
    size_t used = 0;
    for (uint16_t s = 0; s < n; ++s) {
        out[used] = s;
        used += slotIsListed(readU16(table + 2u * s)) ? 1 : 0;
    }
    return used;
}

void JetTable::listSlots(const uint8_t* data, const JetFormat& f, uint16_t n, SlotList& slots, size_t& used) {
    if (slots.size() < used + n) slots.resize(std::max(used + n, 2 * slots.size()));
    used += listSlots(data, f, n, slots.data() + used);
}

bool JetTable::nextInRange(const std::vector<uint32_t>& pages, size_t& i, uint32_t& slot, size_t end,
                           RowId& row) {
    const JetFormat& f = *file_->format;
    for (; i < end; ++i, slot = 0) {
        const uint8_t* data = nullptr;
        const uint16_t n = listedSlots(pages[i], data);
        for (uint32_t s = slot; s < n; ++s) {
            if (!slotIsListed(slotEntry(data, f, static_cast<uint16_t>(s)))) continue;
            slot = s + 1;
            row = makeRowId(pages[i], static_cast<uint16_t>(s));
            return true;
        }
    }
    return false;
}

bool JetTable::scanFrom(size_t pageIndex, uint32_t slot, RowId& row) {
    size_t i = pageIndex;
    const bool found = nextInRange(pages_, i, slot, pages_.size(), row);
    pageHint_ = found ? i : pages_.size();
    return found;
}

// A recordset opens on its first row: one page, most often, and the count that may
// follow reads the table's pages itself.
bool JetTable::first(RowId& row) {
    const PageFile::ScatteredReads scattered(file_->pages);
    return scanFrom(0, 0, row);
}

bool JetTable::next(RowId& row) {
    const uint32_t page = pageOf(row);
    size_t i = pageHint_;
    if (i >= pages_.size() || pages_[i] != page) {
        const auto it = std::lower_bound(pages_.begin(), pages_.end(), page);
        if (it == pages_.end() || *it != page) return scanFrom(static_cast<size_t>(it - pages_.begin()), 0, row);
        i = static_cast<size_t>(it - pages_.begin());
    }
    return scanFrom(i, slotOf(row) + 1u, row);
}

int64_t JetTable::count() {
    if (counted_ || countInParallel()) return total_;
    const JetFormat& f = *file_->format;
    index_.clear();
    slots_.clear();
    index_.reserve(pages_.size());
    // Jet's own counter is a good first guess of the size (it can be stale, or damaged:
    // no more than the pages can hold).
    const size_t maxSlots = (f.pageSize - f.dataSlotTable) / 2;
    slots_.resize(std::min<size_t>(def_.storedRowCount, pages_.size() * maxSlots) + 16);
    int64_t position = 0;
    size_t used = 0;
    file_->pages.willNeed(pages_);  // a cold file is read once, not faulted in page by page
    for (const uint32_t page : pages_) {
        const uint8_t* data = nullptr;
        const uint16_t n = listedSlots(page, data);
        const auto begin = static_cast<uint32_t>(used);
        listSlots(data, f, n, slots_, used);
        if (used == begin) continue;
        index_.push_back(PageIndex{page, begin, position});
        position += static_cast<int64_t>(used - begin);
    }
    slots_.resize(used);
    // The first guess is usually right: a copy only when much of the room went unused.
    if (slots_.capacity() - used > used / 8 + 64) slots_.shrink_to_fit();
    if (index_.capacity() - index_.size() > index_.size() / 8 + 64) index_.shrink_to_fit();
    total_ = position;
    counted_ = true;
    return total_;
}

RowId JetTable::rowAt(int64_t position) {
    count();
    if (position < 0 || position >= total_) throw EngineError(err::NoCurrentRecord, "No current record.");
    const auto it = std::upper_bound(index_.begin(), index_.end(), position,
                                     [](int64_t p, const PageIndex& e) { return p < e.firstPosition; });
    const PageIndex& e = *(it - 1);
    return makeRowId(e.page, slots_[e.slotsBegin + static_cast<size_t>(position - e.firstPosition)]);
}

int64_t JetTable::positionOf(RowId row) {
    count();
    const uint32_t page = pageOf(row);
    const auto it = std::lower_bound(index_.begin(), index_.end(), page,
                                     [](const PageIndex& e, uint32_t p) { return e.page < p; });
    if (it == index_.end() || it->page != page) return -1;
    const size_t end = (it + 1 == index_.end()) ? slots_.size() : (it + 1)->slotsBegin;
    const auto first = slots_.begin() + it->slotsBegin;
    const auto last = slots_.begin() + static_cast<std::ptrdiff_t>(end);
    const auto s = std::lower_bound(first, last, slotOf(row));
    if (s == last || *s != slotOf(row)) return -1;
    return it->firstPosition + (s - first);
}

const RowLayout& JetTable::layoutOf(RowId row) {
    if (row == layoutRow_ && layoutWrites_ == file_->writes && file_->pages.page(layoutPage_) == layoutPageData_)
        return layout_;
    const JetFormat& f = *file_->format;
    const RowLocation at = locateRow([this](uint32_t n) { return file_->pages.page(n); }, f, pageOf(row), slotOf(row));
    const uint8_t* data = file_->pages.page(at.page);
    layout_.parse(f, def_, data + at.bounds.start, at.bounds.length(), at.page, at.slot);
    layoutRow_ = row;
    layoutPage_ = at.page;
    layoutPageData_ = data;
    layoutWrites_ = file_->writes;
    return layout_;
}

void JetTable::read(RowId row, int field, Value& out) {
    if (field < 0 || static_cast<size_t>(field) >= def_.columns.size())
        throw EngineError(err::ItemNotFound, "Item not found in this collection.");
    const RowLayout& layout = layoutOf(row);
    decodeColumn(context(), def_.columns[static_cast<size_t>(field)], layout, out);
}

bool JetTable::storedText(RowId row, int field, std::string& out) {
    const RowLayout& layout = layoutOf(row);
    return jet::storedText(context(), def_.columns[static_cast<size_t>(field)], layout, out);
}

}  // namespace morvela::jet

// SPDX-License-Identifier: MIT
#include "data/jet/LongValueWrite.h"

#include <algorithm>

#include "data/EngineError.h"
#include "data/io/Coding.h"
#include "data/jet/DataPage.h"
#include "data/jet/LongValueChain.h"
#include "data/jet/PageAllocator.h"
#include "data/jet/RowPlacement.h"

namespace morvela::jet {

namespace {

[[noreturn]] void damaged(const std::string& what) { throw EngineError(err::Corrupt, "a long value " + what); }

// At most this many pages of a column's free-space map are looked at for room: the cost
// of an edit stays the same however many long-value pages the column has.
constexpr size_t kPagesTried = 8;

bool compressible(char16_t c) { return c != 0 && c <= 0xFF; }

uint32_t pointerOf(uint32_t page, uint16_t row) { return (page << 8) | row; }

}  // namespace

std::optional<std::vector<uint8_t>> compressJet4Text(const std::u16string& s, bool evenIfLonger) {
    if (s.empty()) return std::nullopt;
    // Every single-byte character goes in a single-byte run, however short, as Access
    // writes it: a 2-byte unit holding a 0x00 byte (such as "a", 61 00) would be a switch
    // to a reader that takes every 0x00 byte as one.
    std::vector<uint8_t> out = {0xFF, 0xFE};
    bool single = true;
    for (const char16_t c : s) {
        const bool one = compressible(c);
        if (one != single) {
            out.push_back(0x00);
            single = one;
        }
        if (one) {
            out.push_back(static_cast<uint8_t>(c));
            continue;
        }
        // A unit whose low byte is 0x00 would read as a switch: such text stays plain.
        if ((c & 0xFF) == 0) return std::nullopt;
        appendU16(out, c);
    }
    if (out.size() >= 2 * s.size() && !evenIfLonger) return std::nullopt;
    return out;
}

std::vector<RowPointer> longValueRows(PageSet& pages, std::span<const uint8_t> def) {
    const JetFormat& f = pages.format();
    // Only long-value pages are ever changed for a long value: a pointer elsewhere is damage.
    const auto lvalPage = [&pages](uint32_t n) -> const uint8_t* {
        if (n == 0 || n >= pages.pageCount()) damaged("points outside the file");
        const auto& p = pages.page(n);
        if (p[0] != kPageData || pageOwner(p.data()) != kLvalOwner)
            damaged("points to a page that is not a long-value page");
        return p.data();
    };
    std::vector<RowPointer> rows;
    LongValueChain chain(def, uint64_t{pages.pageCount()} * f.pageSize);
    while (!chain.done()) {
        const RowPointer at = chain.next();
        chain.take(pointedRowIn(lvalPage, f, at, chain.what()));
        rows.push_back(at);
    }
    return rows;
}

std::vector<uint8_t> inlineLongValue(std::span<const uint8_t> payload) {
    std::vector<uint8_t> def;
    appendU32(def, static_cast<uint32_t>(payload.size()) | (static_cast<uint32_t>(kLongValueInline) << 24));
    appendU64(def, 0);
    def.insert(def.end(), payload.begin(), payload.end());
    return def;
}

namespace {

// Finds room for long-value rows of one column: pages of this edit first, then the
// newest pages of the column's free-space map, then a new page.
class LongValuePlacer {
public:
    LongValuePlacer(PageSet& pages, const TableDefinition& table, const JetColumn& column,
                    std::span<const uint32_t> preferred)
        : pages_(pages),
          inUse_(mapsOfTable(table)),
          tried_(preferred.begin(), preferred.end()),
          cap_(kPagesTried + preferred.size()) {
        const auto owned = table.longValueMaps.find(column.number);
        if (owned != table.longValueMaps.end()) {
            maps_.push_back(owned->second);
            const auto free = table.longValueFreeMaps.find(column.number);
            if (free != table.longValueFreeMaps.end() && !free->second.isNull()) maps_.push_back(free->second);
        }
        // The free-space map's pages first, then the column's other pages, newest first.
        for (size_t m = maps_.size(); m-- > 0 && tried_.size() < cap_;) {
            const std::vector<uint32_t> listed = usagemap::pages(pages_, maps_[m]);
            for (size_t k = listed.size(); k-- > 0 && tried_.size() < cap_;)
                if (std::find(tried_.begin(), tried_.end(), listed[k]) == tried_.end()) tried_.push_back(listed[k]);
        }
    }

    RowPointer place(std::span<const uint8_t> row) {
        const JetFormat& f = pages_.format();
        for (size_t i = 0; i < tried_.size();) {
            const uint32_t n = tried_[i];
            // Pages that are not the column's, or are full, are not looked at again.
            if (!usable(n) || roomForNewRow(pages_.page(n), f, n) < kFull) {
                tried_.erase(tried_.begin() + static_cast<long>(i));
                continue;
            }
            if (const auto slot = insertRow(pages_.page(n), f, n, row)) return RowPointer{n, *slot};
            ++i;
        }
        const uint32_t n = allocatePage(pages_, kLvalOwner, kPageData, maps_, inUse_);
        tried_.insert(tried_.begin(), n);
        if (tried_.size() > cap_) tried_.pop_back();
        const auto slot = insertRow(pages_.page(n), f, n, row);
        if (!slot) throw EngineError(err::NotUpdatable, "长数据行大于一页,不能保存");
        return RowPointer{n, *slot};
    }

private:
    // A long-value page of the column: pages a damaged map names are not written on.
    bool usable(uint32_t n) {
        if (n < 3 || n >= pages_.pageCount()) return false;
        const auto& p = pages_.page(n);
        if (p[0] != kPageData || pageOwner(p.data()) != kLvalOwner) return false;
        if (usagemap::contains(pages_, kGlobalMap, n)) return false;  // given back
        return maps_.empty() || usagemap::contains(pages_, maps_.front(), n);
    }

    PageSet& pages_;
    std::vector<RowPointer> maps_;   // owned, then free-space
    std::vector<RowPointer> inUse_;  // every map of the table
    std::vector<uint32_t> tried_;
    size_t cap_;
    // Room below which a page counts as full.
    static constexpr size_t kFull = 16;
};

}  // namespace

std::vector<uint8_t> writeLongValue(PageSet& pages, const TableDefinition& table, const JetColumn& column,
                                    std::span<const uint8_t> payload, std::span<const uint32_t> preferred) {
    const JetFormat& f = pages.format();
    if (payload.size() > kLongValueMaxLength)
        throw EngineError(err::NotUpdatable, "备注或 OLE 数据太长(" + std::to_string(payload.size()) + " 字节),最多 " +
                                                 std::to_string(kLongValueMaxLength) + " 字节");
    LongValuePlacer placer(pages, table, column, preferred);
    std::vector<uint8_t> def;
    const size_t piece = longValuePiece(f);
    if (payload.size() <= piece) {
        const RowPointer at = placer.place(payload);
        appendU32(def, static_cast<uint32_t>(payload.size()) | (static_cast<uint32_t>(kLongValueSingle) << 24));
        appendU32(def, pointerOf(at.page, at.row));
        appendU32(def, 0);
        return def;
    }
    // The last piece first, so each row can point to the one after it.
    const size_t count = (payload.size() + piece - 1) / piece;
    uint32_t next = 0;
    std::vector<uint8_t> row;
    for (size_t k = count; k-- > 0;) {
        const size_t begin = k * piece;
        const size_t end = std::min(payload.size(), begin + piece);
        row.clear();
        appendU32(row, next);
        row.insert(row.end(), payload.begin() + static_cast<long>(begin), payload.begin() + static_cast<long>(end));
        const RowPointer at = placer.place(row);
        next = pointerOf(at.page, at.row);
    }
    appendU32(def, static_cast<uint32_t>(payload.size()) | (static_cast<uint32_t>(kLongValueChain) << 24));
    appendU32(def, next);
    appendU32(def, 0);
    return def;
}

std::vector<uint32_t> deleteLongValueRows(PageSet& pages, const std::vector<RowPointer>& rows) {
    const JetFormat& f = pages.format();
    std::vector<uint32_t> touched;
    for (const RowPointer r : rows) {
        deleteRow(pages.page(r.page), f, r.page, r.row);
        if (std::find(touched.begin(), touched.end(), r.page) == touched.end()) touched.push_back(r.page);
    }
    return touched;
}

void returnEmptyLongValuePages(PageSet& pages, const TableDefinition& table, std::span<const uint32_t> candidates) {
    const JetFormat& f = pages.format();
    std::vector<RowPointer> maps;
    for (const auto& [column, map] : table.longValueMaps) maps.push_back(map);
    for (const auto& [column, map] : table.longValueFreeMaps)
        if (!map.isNull()) maps.push_back(map);
    for (const uint32_t n : candidates) {
        const auto& p = pages.page(n);
        if (p[0] != kPageData || pageOwner(p.data()) != kLvalOwner || !holdsNoRows(p, f, n)) continue;
        bool listed = false;
        for (const RowPointer m : maps)
            if (!m.isNull() && usagemap::contains(pages, m, n)) listed = true;
        if (listed) freePage(pages, n, maps);
    }
}

}  // namespace morvela::jet

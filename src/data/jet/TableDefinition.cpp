// SPDX-License-Identifier: MIT
#include "data/jet/TableDefinition.h"

#include <algorithm>
#include <unordered_set>

#include "data/EngineError.h"
#include "data/jet/DataPage.h"
#include "data/jet/PageFile.h"
#include "data/jet/UsageMap.h"

namespace morvela::jet {

namespace {

// Table definition pieces at the same place in both versions (the rest are in JetFormat).
constexpr size_t kNextDefinitionPage = 4;  // u32 on every page of the chain; 0 ends it
constexpr size_t kContinuationData = 8;    // where a continuation page's share begins
constexpr size_t kDefinitionLength = 8;    // u32 in the joined definition
constexpr size_t kColumnCodePage = 11;     // u16 in a Jet 3 column descriptor
constexpr size_t kColumnComplexId = 11;    // u32 in an ACE descriptor of a complex column
constexpr size_t kColumnPrecision = 11;    // u8 in a Jet 4 descriptor of a numeric column
constexpr size_t kColumnScale = 12;        // u8, next to it
constexpr size_t kJet4IndexColumns = 4;    // a Jet 4 index block's column list follows 4 other bytes
constexpr int kIndexColumnSlots = 10;      // column list: 10 x (u16 column number, u8 order)
constexpr size_t kIndexColumnSlotSize = 3;
constexpr uint16_t kNoColumn = 0xFFFF;      // an unused slot, also the end of the long-value maps
constexpr size_t kLongValueMapsEntry = 10;  // u16 column number, owned-pages map, free-pages map

// Bounds-checked reads from the joined definition.
class DefinitionBytes {
public:
    DefinitionBytes(std::vector<uint8_t> bytes, uint32_t page) : b_(std::move(bytes)), page_(page) {}

    const uint8_t* at(size_t offset, size_t length, const char* what) const {
        if (offset > b_.size() || length > b_.size() - offset)
            throw EngineError(err::Corrupt, "the table definition on page " + std::to_string(page_) +
                                                " is damaged: its " + what + " lie outside it");
        return b_.data() + offset;
    }
    uint8_t u8(size_t o, const char* what) const { return *at(o, 1, what); }
    uint16_t u16(size_t o, const char* what) const { return readU16(at(o, 2, what)); }
    uint32_t u32(size_t o, const char* what) const { return readU32(at(o, 4, what)); }
    size_t size() const { return b_.size(); }
    const uint8_t* data() const { return b_.data(); }

private:
    std::vector<uint8_t> b_;
    uint32_t page_;
};

std::vector<uint8_t> joinDefinitionPages(PageFile& file, const JetFormat& f, uint32_t first) {
    std::vector<uint8_t> out;
    std::unordered_set<uint32_t> seen;
    uint32_t page = first;
    while (true) {
        if (!seen.insert(page).second)
            throw EngineError(err::Corrupt, "the table definition chain starting at page " + std::to_string(first) +
                                                " loops back to page " + std::to_string(page));
        const uint8_t* p = file.page(page);
        if (p[0] != kPageTableDef)
            throw EngineError(err::Corrupt, "page " + std::to_string(page) + " is not a table definition (type " +
                                                hexByte(p[0]) + ")");
        if (out.empty())
            out.insert(out.end(), p, p + f.pageSize);
        else
            out.insert(out.end(), p + kContinuationData, p + f.pageSize);
        const uint32_t next = readU32(p + kNextDefinitionPage);
        if (next == 0) break;
        // The definition says how long it is; pages past that belong to no one we need.
        if (out.size() >= kDefinitionLength + 4 && readU32(out.data() + kDefinitionLength) <= out.size()) break;
        page = next;
    }
    return out;
}

// The trailer after the index blocks and names: column number, owned-pages map,
// free-space map, for each long-value column, up to column number 0xFFFF. pos is where the physical
// index blocks begin. Only a walk that ends exactly at the definition's stated length
// is believed; anything else gives no maps, and reading the rows does not need them.
std::map<uint16_t, RowPointer> longValueMapsAt(const DefinitionBytes& d, const JetFormat& f, size_t pos,
                                               uint64_t physical, uint64_t logical,
                                               std::map<uint16_t, RowPointer>& freeMaps) {
    const size_t length = readU32(d.data() + kDefinitionLength);
    if (length > d.size()) return {};
    const uint8_t* const b = d.data();
    bool ok = pos <= length;
    const auto skip = [&](uint64_t n) {
        if (!ok || n > length - pos)
            ok = false;
        else
            pos += static_cast<size_t>(n);
    };
    skip(physical * f.physicalIndexBlockSize);
    skip(logical * f.logicalIndexBlockSize);
    for (uint64_t i = 0; i < logical && ok; ++i) {
        if (f.nameLengthSize > length - pos) return {};
        skip(f.nameLengthSize + (f.nameLengthSize == 1 ? b[pos] : readU16(b + pos)));
    }
    std::map<uint16_t, RowPointer> maps;
    while (ok) {
        if (2 > length - pos) return {};
        const uint16_t column = readU16(b + pos);
        if (column == kNoColumn) {
            pos += 2;
            break;
        }
        if (kLongValueMapsEntry > length - pos) return {};
        maps[column] = RowPointer::from(readU32(b + pos + 2));
        freeMaps[column] = RowPointer::from(readU32(b + pos + 6));
        pos += kLongValueMapsEntry;
    }
    if (!ok || pos != length) {
        freeMaps.clear();
        return {};
    }
    return maps;
}

}  // namespace

TableDefinition readTableDefinition(PageFile& file, const JetFormat& f, uint32_t page) {
    const DefinitionBytes d(joinDefinitionPages(file, f, page), page);
    TableDefinition t;
    t.page = page;
    t.format = &f;
    t.storedRowCount = d.u32(f.tdefRowCount, "header fields");
    t.maxColumns = d.u16(f.tdefMaxColumns, "header fields");
    t.varColumns = d.u16(f.tdefVarColumns, "header fields");
    const uint16_t columnCount = d.u16(f.tdefColumnCount, "header fields");
    const uint64_t logicalIndexes = d.u32(f.tdefLogicalIndexCount, "header fields");
    const uint64_t physicalIndexes = d.u32(f.tdefPhysicalIndexCount, "header fields");
    t.ownedPages = RowPointer::from(d.u32(f.tdefOwnedMap, "header fields"));
    t.freePages = RowPointer::from(d.u32(f.tdefFreeMap, "header fields"));
    if (physicalIndexes > d.size() || logicalIndexes > d.size())
        throw EngineError(err::Corrupt, "the table definition on page " + std::to_string(page) +
                                            " is damaged: it claims " + std::to_string(physicalIndexes) + " indexes");

    size_t pos = f.tdefHeaderEnd + physicalIndexes * f.physicalIndexEntrySize;
    t.columns.resize(columnCount);
    for (auto& c : t.columns) {
        const uint8_t* p = d.at(pos, f.columnSize, "column descriptors");
        c.type = p[0];
        c.number = readU16(p + f.colNumber);
        c.varIndex = readU16(p + f.colVarIndex);
        c.flags = p[f.colFlags];
        c.extraFlags = f.colExtraFlags ? p[f.colExtraFlags] : 0;
        c.fixedOffset = readU16(p + f.colFixedOffset);
        c.length = readU16(p + f.colLength);
        if (f.jet3()) {
            c.codePage = readU16(p + kColumnCodePage);
        } else if (c.type == coltype::Numeric) {
            c.precision = p[kColumnPrecision];
            c.scale = p[kColumnScale];
        } else if (c.type == coltype::Complex) {
            c.complexId = readU32(p + kColumnComplexId);
        }
        pos += f.columnSize;
    }
    for (auto& c : t.columns) {
        const size_t len = f.nameLengthSize == 1 ? d.u8(pos, "column names") : d.u16(pos, "column names");
        pos += f.nameLengthSize;
        const uint8_t* p = d.at(pos, len, "column names");
        c.rawName.assign(reinterpret_cast<const char*>(p), len);
        pos += len;
        if (!f.jet3()) {
            c.name.resize(len / 2);
            for (size_t i = 0; i < len / 2; ++i) c.name[i] = static_cast<char16_t>(readU16(p + 2 * i));
        }
    }
    if (physicalIndexes <= d.size() / f.physicalIndexBlockSize && logicalIndexes <= d.size())
        t.longValueMaps = longValueMapsAt(d, f, pos, physicalIndexes, logicalIndexes, t.longValueFreeMaps);
    // Index blocks: only which columns they cover matters here. A damaged index area
    // does not stop the rows from being read.
    const size_t columnsAt = f.jet3() ? 0 : kJet4IndexColumns;
    if (pos + physicalIndexes * f.physicalIndexBlockSize <= d.size()) {
        for (uint64_t i = 0; i < physicalIndexes; ++i) {
            const uint8_t* p = d.at(pos + i * f.physicalIndexBlockSize + columnsAt,
                                    kIndexColumnSlots * kIndexColumnSlotSize, "index blocks");
            for (int k = 0; k < kIndexColumnSlots; ++k) {
                const uint16_t col = readU16(p + kIndexColumnSlotSize * k);
                if (col != kNoColumn) t.indexedColumns.push_back(col);
            }
        }
        std::sort(t.indexedColumns.begin(), t.indexedColumns.end());
        t.indexedColumns.erase(std::unique(t.indexedColumns.begin(), t.indexedColumns.end()), t.indexedColumns.end());
    }
    std::stable_sort(t.columns.begin(), t.columns.end(),
                     [](const JetColumn& a, const JetColumn& b) { return a.number < b.number; });
    return t;
}

std::vector<uint32_t> readUsageMap(PageFile& file, const JetFormat& f, RowPointer map, uint32_t tablePage) {
    std::vector<uint32_t> pages;
    if (map.isNull()) return pages;
    const std::string what = "the usage map of the table on page " + std::to_string(tablePage);
    const RowBytes row = pointedRow(file, f, map, what.c_str());
    // Copy: reading reference pages below may evict the map's page.
    const std::vector<uint8_t> bytes(row.data, row.data + row.length);
    switch (UsageMap::check(bytes.data(), bytes.size())) {
        case UsageMap::Fault::None:
            break;
        case UsageMap::Fault::Empty:
            throw EngineError(err::Corrupt, what + " is empty");
        case UsageMap::Fault::CutShort:
            throw EngineError(err::Corrupt, what + " is cut short");
        case UsageMap::Fault::UnknownKind:
            throw EngineError(err::Corrupt, what + " has an unknown type " + hexByte(bytes[0]));
    }
    // A page past the end of the file (cut short) is kept, so that reading the table
    // reports it where its rows would be; one such page is enough.
    const uint32_t limit = file.pageCount();
    bool pastEnd = false;
    const auto bitmap = [&](uint32_t n) {
        const uint8_t* p = file.page(n);
        if (!isUsageBitmap(p))
            throw EngineError(err::Corrupt, what + " names page " + std::to_string(n) +
                                                ", which is not a usage bitmap (type " + hexByte(p[0]) + ")");
        return p;
    };
    UsageMap(bytes.data(), bytes.size(), f.pageSize).forEachPage(limit, bitmap, [&](uint64_t p) {
        if (p < limit) {
            pages.push_back(static_cast<uint32_t>(p));
        } else if (!pastEnd && p <= UsageMap::kLastPage) {
            pages.push_back(static_cast<uint32_t>(p));
            pastEnd = true;
        }
    });
    return pages;
}

}  // namespace morvela::jet

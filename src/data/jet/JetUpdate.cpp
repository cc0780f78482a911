#include "data/jet/JetUpdate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "data/EngineError.h"
#include "data/io/JournaledWrite.h"
#include "data/jet/ColumnValue.h"
#include "data/jet/DataPage.h"
#include "data/jet/IndexMaintenance.h"
#include "data/jet/PageAllocator.h"
#include "data/jet/PageSet.h"
#include "data/jet/JetTable.h"
#include "data/text/CodePage.h"
#include "data/text/Utf.h"
#include "data/text/ValueParse.h"
#include "data/text/ValueText.h"

namespace morvela::jet {

// ---- rows taken apart and put together ----

void RowModel::setPresent(uint16_t number, bool on) {
    if (number >= columnCount) growColumns(static_cast<uint16_t>(number + 1));
    const auto mask = static_cast<uint8_t>(1u << (number % 8));
    uint8_t& b = nullMask[number / 8];
    b = on ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
}

void RowModel::growColumns(uint16_t n) {
    if (n <= columnCount) return;
    columnCount = n;
    nullMask.resize((n + 7u) / 8u, 0);
}

namespace {

std::vector<uint8_t> bytesOf(const uint8_t* p, size_t begin, size_t end) {
    return std::vector<uint8_t>(p + begin, p + end);
}

}  // namespace

std::optional<RowModel> decodeRow(const JetFormat& f, const TableDefinition& t, const uint8_t* d, size_t len) {
    RowModel m;
    const size_t head = f.rowColumnCountSize;
    if (len < head) return std::nullopt;
    m.columnCount = f.jet3() ? d[0] : readU16(d);
    const size_t nm = (m.columnCount + 7u) / 8u;
    if (head + nm > len) return std::nullopt;
    m.nullMask = bytesOf(d, len - nm, len);
    m.hasVarTable = t.varColumns > 0;
    if (!m.hasVarTable) {
        m.fixed = bytesOf(d, head, len - nm);
        return m;
    }
    std::vector<size_t> offsets;  // nv + 1 entries, the last the end of the data
    size_t tableStart = 0;        // where the variable part's own tables begin
    if (f.jet3()) {
        if (head + nm + 1 > len) return std::nullopt;
        const size_t nv = d[len - 1 - nm];
        const size_t jumps = (len - 1) / 256;
        if (head + nm + 2 + jumps + nv > len) return std::nullopt;
        const size_t c = len - 2 - nm - jumps;
        size_t used = jumps;
        if (used > 0 && (c - nv) / 256 < used) --used;
        for (size_t i = 0; i <= nv; ++i) {
            size_t v = d[c - i];
            for (size_t k = 0; k < used; ++k)
                if (d[len - 2 - nm - k] <= i) v += 256;
            offsets.push_back(v);
        }
        tableStart = c - nv;
    } else {
        if (head + nm + 2 > len) return std::nullopt;
        const size_t nv = readU16(d + len - nm - 2);
        if (head + nm + 4 + 2 * nv > len) return std::nullopt;
        for (size_t i = 0; i <= nv; ++i) offsets.push_back(readU16(d + len - nm - 4 - 2 * i));
        tableStart = len - nm - 4 - 2 * nv;
    }
    const size_t nv = offsets.size() - 1;
    if (offsets[0] < head || offsets[nv] > tableStart) return std::nullopt;
    for (size_t i = 0; i < nv; ++i)
        if (offsets[i] > offsets[i + 1]) return std::nullopt;
    m.fixed = bytesOf(d, head, offsets[0]);
    for (size_t i = 0; i < nv; ++i) m.vars.push_back(bytesOf(d, offsets[i], offsets[i + 1]));
    m.slack = bytesOf(d, offsets[nv], tableStart);
    return m;
}

std::vector<uint8_t> encodeRow(const JetFormat& f, const RowModel& m) {
    std::vector<uint8_t> out;
    const size_t nm = m.nullMask.size();
    if (f.jet3())
        out.push_back(static_cast<uint8_t>(m.columnCount));
    else
        out = {static_cast<uint8_t>(m.columnCount), static_cast<uint8_t>(m.columnCount >> 8)};
    out.insert(out.end(), m.fixed.begin(), m.fixed.end());
    if (!m.hasVarTable) {
        out.insert(out.end(), m.nullMask.begin(), m.nullMask.end());
        return out;
    }
    std::vector<size_t> offsets;
    for (const auto& v : m.vars) {
        offsets.push_back(out.size());
        out.insert(out.end(), v.begin(), v.end());
    }
    offsets.push_back(out.size());  // end of the data
    out.insert(out.end(), m.slack.begin(), m.slack.end());
    const size_t nv = m.vars.size();
    if (f.jet3()) {
        // Low bytes of the offsets (EOD first in memory), the jump table, nv, the mask.
        const size_t base = out.size() + (nv + 1) + 1 + nm;
        size_t jumps = 0;
        for (;;) {
            const size_t j = (base + jumps - 1) / 256;
            if (j == jumps) break;
            jumps = j;
        }
        for (size_t i = nv + 1; i-- > 0;) out.push_back(static_cast<uint8_t>(offsets[i] & 0xFF));
        for (size_t k = jumps; k-- > 0;) {
            // The first list entry at or past 256 * (k + 1); 0xFF when none is.
            uint8_t entry = 0xFF;
            for (size_t i = 0; i <= nv; ++i)
                if (offsets[i] >= 256 * (k + 1)) {
                    entry = static_cast<uint8_t>(i);
                    break;
                }
            out.push_back(entry);
        }
        out.push_back(static_cast<uint8_t>(nv));
    } else {
        for (size_t i = nv + 1; i-- > 0;) {
            out.push_back(static_cast<uint8_t>(offsets[i]));
            out.push_back(static_cast<uint8_t>(offsets[i] >> 8));
        }
        out.push_back(static_cast<uint8_t>(nv));
        out.push_back(static_cast<uint8_t>(nv >> 8));
    }
    out.insert(out.end(), m.nullMask.begin(), m.nullMask.end());
    return out;
}

// ---- the update ----

namespace {

[[noreturn]] void refuse(const std::string& message) { throw EngineError(err::DataTypeMismatch, message); }
[[noreturn]] void notUpdatable(const std::string& message) { throw EngineError(err::NotUpdatable, message); }

// The value in the column's own type; other types go through their text form so the
// grid's conversion rules (and refusals) apply to every caller.
Value coerce(const Value& v, const FieldInfo& info) {
    if (v.isNull()) return v;
    bool matches = false;
    switch (info.type) {
        case DataType::Boolean:
            matches = v.is<bool>();
            break;
        case DataType::Byte:
            matches = v.is<uint8_t>();
            break;
        case DataType::Integer:
            matches = v.is<int16_t>();
            break;
        case DataType::Long:
            matches = v.is<int32_t>();
            break;
        case DataType::Currency:
            matches = v.is<Currency>();
            break;
        case DataType::Single:
            matches = v.is<float>();
            break;
        case DataType::Double:
            matches = v.is<double>();
            break;
        case DataType::Date:
            matches = v.is<Date>();
            break;
        case DataType::Text:
        case DataType::Memo:
            matches = v.is<std::u16string>();
            break;
        case DataType::Binary:
        case DataType::LongBinary:
            matches = v.is<Bytes>();
            break;
        case DataType::Guid:
            matches = v.is<Guid>();
            break;
        case DataType::Decimal:
            matches = v.is<Decimal>();
            break;
    }
    if (matches) return v;
    if (v.is<Bytes>()) refuse("值的类型与此列不符");
    return text::parseValueText(text::valueText(v), info);
}

void putLe(std::vector<uint8_t>& out, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Text as the column stores it: Jet 4 plain UTF-16LE (valid in every text column),
// Jet 3 the database's code page.
std::vector<uint8_t> textBytes(const JetFormat& f, const text::CodePage* cp, const std::u16string& s) {
    std::vector<uint8_t> out;
    if (!f.jet3()) {
        for (char16_t c : s) putLe(out, c, 2);
        return out;
    }
    std::string bytes;
    char32_t bad = 0;
    const int number = cp ? cp->number() : 1252;
    if (!text::encodeStrict(number, s, bytes, &bad)) {
        refuse("字符“" + text::codePointToUtf8(bad) + "”不能用本数据库的代码页 " + std::to_string(number) + " 保存");
    }
    out.assign(bytes.begin(), bytes.end());
    return out;
}

Decimal rescaled(Decimal d, uint8_t scale, uint8_t precision) {
    using u128 = unsigned __int128;
    while (d.scale < scale) {
        if (d.magnitude > (~u128{0}) / 10) refuse("数值超出范围");
        d.magnitude *= 10;
        ++d.scale;
    }
    while (d.scale > scale) {
        const u128 rest = d.magnitude % 10;
        d.magnitude /= 10;
        if (rest > 5 || (rest == 5 && (d.magnitude & 1))) ++d.magnitude;
        --d.scale;
    }
    u128 limit = 1;
    for (int i = 0; i < (precision ? precision : 28); ++i) limit *= 10;
    if (d.magnitude >= limit) refuse("数值超出范围");
    return d;
}

// The stored bytes of a fixed-size value.
std::vector<uint8_t> fixedBytes(const JetColumn& c, const Value& v) {
    std::vector<uint8_t> out;
    switch (c.type) {
        case coltype::Byte:
            out.push_back(v.as<uint8_t>());
            break;
        case coltype::Integer:
            putLe(out, static_cast<uint16_t>(v.as<int16_t>()), 2);
            break;
        case coltype::Long:
            putLe(out, static_cast<uint32_t>(v.as<int32_t>()), 4);
            break;
        case coltype::Currency:
            putLe(out, static_cast<uint64_t>(v.as<Currency>().scaled), 8);
            break;
        case coltype::Single: {
            uint32_t bits;
            const float x = v.as<float>();
            std::memcpy(&bits, &x, 4);
            putLe(out, bits, 4);
            break;
        }
        case coltype::Double:
        case coltype::DateTime: {
            const double x = c.type == coltype::Double ? v.as<double>() : v.as<Date>().days;
            uint64_t bits;
            std::memcpy(&bits, &x, 8);
            putLe(out, bits, 8);
            break;
        }
        case coltype::Guid:
            out.assign(v.as<Guid>().bytes.begin(), v.as<Guid>().bytes.end());
            break;
        case coltype::Numeric: {
            const Decimal d = rescaled(v.as<Decimal>(), c.scale, c.precision);
            out.push_back(d.negative && d.magnitude != 0 ? 0x80 : 0x00);
            for (int w = 3; w >= 0; --w) putLe(out, static_cast<uint32_t>(d.magnitude >> (32 * w)), 4);
            break;
        }
        case coltype::BigInt: {
            const Decimal d = rescaled(v.as<Decimal>(), 0, 19);
            if (d.magnitude > static_cast<unsigned __int128>(INT64_MAX) + (d.negative ? 1 : 0)) refuse("数值超出范围");
            const auto x = d.negative ? static_cast<int64_t>(-static_cast<__int128>(d.magnitude))
                                      : static_cast<int64_t>(d.magnitude);
            putLe(out, static_cast<uint64_t>(x), 8);
            break;
        }
        default:
            notUpdatable("这种类型的列不能修改");
    }
    return out;
}

// The long-value rows a definition points to (single or chain), for freeing them.
std::vector<RowPointer> longValueRows(PageSet& pages, const JetFormat& f, const std::vector<uint8_t>& def,
                                      uint32_t pageCount) {
    std::vector<RowPointer> rows;
    if (def.size() < kLongValueHeader) return rows;
    const uint8_t form = def[3] & 0xC0;
    if (form == kLongValueInline) return rows;
    uint64_t length = readU32(def.data()) & 0x3FFFFFFF;
    RowPointer ptr = RowPointer::from(readU32(def.data() + 4));
    uint64_t got = 0;
    for (size_t hops = 0; !ptr.isNull() && hops < 1u << 20; ++hops) {
        if (ptr.page == 0 || ptr.page >= pageCount)
            throw EngineError(err::Corrupt, "a long value points outside the file");
        const auto& p = pages.page(ptr.page);
        const uint16_t n = slotCount(p.data(), f, ptr.page);
        // Only long-value pages are ever changed for a long value: a pointer elsewhere is damage.
        if (pageOwner(p.data()) != kLvalOwner)
            throw EngineError(err::Corrupt, "a long value points to a page that is not a long-value page");
        if (ptr.row >= n) throw EngineError(err::Corrupt, "a long value points to a row that does not exist");
        const SlotBounds b = slotBounds(p.data(), f, ptr.page, ptr.row);
        if (b.flags == kSlotDeleted) throw EngineError(err::Corrupt, "a long value points to a deleted row");
        for (const auto& r : rows)
            if (r.page == ptr.page && r.row == ptr.row)
                throw EngineError(err::Corrupt, "the chain of a long value loops");
        rows.push_back(ptr);
        if (form == kLongValueSingle) break;
        if (b.length() <= 4) throw EngineError(err::Corrupt, "a long value's piece is empty");
        got += b.length() - 4u;
        if (got >= length) break;
        ptr = RowPointer::from(readU32(p.data() + b.start));
    }
    return rows;
}

uint16_t u16At(const std::vector<uint8_t>& p, size_t at) { return readU16(p.data() + at); }
void setU16(std::vector<uint8_t>& p, size_t at, uint16_t v) {
    p[at] = static_cast<uint8_t>(v);
    p[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Puts a row of a new length in place of slot `slot`, moving the rows packed below it.
void replaceRow(std::vector<uint8_t>& page, const JetFormat& f, uint32_t pageNumber, uint16_t slot,
                const std::vector<uint8_t>& row) {
    const uint16_t n = slotCount(page.data(), f, pageNumber);
    const SlotBounds b = slotBounds(page.data(), f, pageNumber, slot);
    const size_t tableEnd = f.dataSlotTable + 2u * n;
    // Every slot checked: rows packed from the end of the page, starts never increasing.
    size_t lowest = b.start;
    for (uint16_t s = 0; s < n; ++s) lowest = std::min<size_t>(lowest, slotBounds(page.data(), f, pageNumber, s).start);
    const long delta = static_cast<long>(row.size()) - static_cast<long>(b.length());
    if (delta == 0) {
        std::copy(row.begin(), row.end(), page.begin() + b.start);
        return;
    }
    if (static_cast<long>(lowest) - delta < static_cast<long>(tableEnd))
        notUpdatable("这一行所在的数据页没有足够的空间容纳更长的值,不能修改");
    // The rows below this one (lower addresses, later slots) move by -delta.
    const size_t newLowest = static_cast<size_t>(static_cast<long>(lowest) - delta);
    std::memmove(page.data() + newLowest, page.data() + lowest, b.start - lowest);
    const size_t newStart = b.end - row.size();
    std::copy(row.begin(), row.end(), page.begin() + static_cast<long>(newStart));
    if (delta < 0) std::fill(page.begin() + static_cast<long>(lowest), page.begin() + static_cast<long>(newLowest), 0);
    for (uint16_t s = slot; s < n; ++s) {
        const size_t at = f.dataSlotTable + 2u * s;
        const uint16_t entry = u16At(page, at);
        const auto start = static_cast<uint16_t>((entry & kSlotOffsetMask) - delta);
        setU16(page, at, static_cast<uint16_t>((entry & ~kSlotOffsetMask) | (start & kSlotOffsetMask)));
    }
    setU16(page, 2, static_cast<uint16_t>(newLowest - tableEnd));
}

// Access keeps values up to this many bytes inside the row (none longer is seen in
// files it wrote); a long-value row holds at most one page's piece.
constexpr size_t kAccessInlineLimit = 64;
size_t longValueRowLimit(const JetFormat& f) { return f.jet3() ? 2032 : 4072; }

// Writes payload over the first long-value row of an existing value (single or chain),
// frees the rest of a chain and returns the new definition: one row, same pointer.
std::optional<std::vector<uint8_t>> rewriteLongValue(PageSet& pages, const JetFormat& f,
                                                     const std::vector<uint8_t>& oldDef,
                                                     const std::vector<uint8_t>& payload, uint32_t pageCount) {
    if (payload.size() > longValueRowLimit(f)) return std::nullopt;
    const std::vector<RowPointer> rows = longValueRows(pages, f, oldDef, pageCount);
    if (rows.empty()) throw EngineError(err::Corrupt, "a long value has no rows");
    auto& first = pages.page(rows[0].page);
    if (pageOwner(first.data()) != kLvalOwner)
        throw EngineError(err::Corrupt, "a long value lies on a page that is not a long-value page");
    // Room on the page: every other row stays where its slot says.
    {
        const SlotBounds b = slotBounds(first.data(), f, rows[0].page, rows[0].row);
        const uint16_t n = slotCount(first.data(), f, rows[0].page);
        size_t lowest = b.start;
        for (uint16_t s = 0; s < n; ++s)
            lowest = std::min<size_t>(lowest, slotBounds(first.data(), f, rows[0].page, s).start);
        if (payload.size() > b.length() && lowest - (f.dataSlotTable + 2u * n) < payload.size() - b.length())
            return std::nullopt;
    }
    replaceRow(first, f, rows[0].page, rows[0].row, payload);
    for (size_t k = 1; k < rows.size(); ++k) {
        auto& lp = pages.page(rows[k].page);
        const size_t at = f.dataSlotTable + 2u * rows[k].row;
        setU16(lp, at, static_cast<uint16_t>(u16At(lp, at) | kSlotDeleted));
    }
    std::vector<uint8_t> def = oldDef;
    def.resize(kLongValueHeader);
    const uint32_t head = static_cast<uint32_t>(payload.size()) | (static_cast<uint32_t>(kLongValueSingle) << 24);
    for (int i = 0; i < 4; ++i) def[static_cast<size_t>(i)] = static_cast<uint8_t>(head >> (8 * i));
    return def;
}

// Puts payload as a new row on one of the column's long-value pages that has room and
// returns the definition of a one-row value; nullopt when no such page has room.
std::optional<std::vector<uint8_t>> insertLongValue(PageSet& pages, PageFile& file, const JetFormat& f,
                                                    const TableDefinition& def, const JetColumn& c,
                                                    const std::vector<uint8_t>& payload) {
    if (payload.size() > longValueRowLimit(f)) return std::nullopt;
    std::vector<uint32_t> candidates;
    try {
        const auto it = def.longValueMaps.find(c.number);
        if (it == def.longValueMaps.end() || it->second.isNull()) return std::nullopt;
        candidates = readUsageMap(file, f, it->second, def.page);
    } catch (const EngineError&) {
        return std::nullopt;  // a damaged map offers no page; the value may still fit inside the row
    }
    for (const uint32_t n : candidates) {
        auto& p = pages.page(n);
        if (p[0] != kPageData || pageOwner(p.data()) != kLvalOwner) continue;
        const uint16_t slots = slotCount(p.data(), f, n);
        if (slots >= 255) continue;  // a row pointer's row number is one byte
        size_t lowest = f.pageSize;
        for (uint16_t s = 0; s < slots; ++s) lowest = std::min<size_t>(lowest, slotBounds(p.data(), f, n, s).start);
        const size_t tableEnd = f.dataSlotTable + 2u * slots;
        if (lowest < tableEnd + 2 + payload.size()) continue;
        const size_t start = lowest - payload.size();
        std::copy(payload.begin(), payload.end(), p.begin() + static_cast<long>(start));
        setU16(p, tableEnd, static_cast<uint16_t>(start));
        setU16(p, f.dataSlotCount, static_cast<uint16_t>(slots + 1));
        setU16(p, 2, static_cast<uint16_t>(start - (tableEnd + 2)));
        std::vector<uint8_t> out;
        putLe(out, payload.size() | (static_cast<uint32_t>(kLongValueSingle) << 24), 4);
        putLe(out, (static_cast<uint32_t>(n) << 8) | slots, 4);
        putLe(out, 0, 4);
        return out;
    }
    return std::nullopt;
}

}  // namespace

void JetTable::update(RowId row, std::span<const FieldChange> changes) {
    if (changes.empty()) return;
    const JetFormat& f = *file_->format;
    if (file_->readOnly || !io::isWritable(file_->pages.path())) notUpdatable("文件只读,不能修改");
    if (file_->pages.fileSize() / f.pageSize == 0) throw EngineError(err::Corrupt, "the file has no pages");

    // Jet's own tables (the catalogue on page 2, and every table whose columns carry the
    // system flag) are read-only for users, as DAO keeps them.
    constexpr uint8_t kColumnSystem = 0x10;
    if (def_.page == 2 || std::any_of(def_.columns.begin(), def_.columns.end(),
                                      [](const JetColumn& c) { return (c.flags & kColumnSystem) != 0; }))
        notUpdatable("系统表不能修改");

    // Which columns change, checked before the file is touched.
    for (const auto& ch : changes) {
        if (ch.field < 0 || static_cast<size_t>(ch.field) >= def_.columns.size())
            throw EngineError(err::ItemNotFound, "Item not found in this collection.");
        const JetColumn& c = def_.columns[static_cast<size_t>(ch.field)];
        const uint16_t column[] = {c.number};
        checkIndexedChange(def_, column);
        if (c.flags & kColumnAutoNumber) notUpdatable("自动编号列不能修改");
        if (!decodesColumn(c) ||
            (fields_[static_cast<size_t>(ch.field)].type == DataType::Binary && c.type != coltype::Binary))
            notUpdatable("这种类型的列不能修改");
    }

    io::JournaledWrite w(file_->pages.path());
    const uint32_t pageCount = static_cast<uint32_t>(std::min<uint64_t>(w.size() / f.pageSize, 0x1000000));
    PageSet pages(w, f, file_->databaseKey);


    // Follow a moved row to where its bytes are.
    uint32_t page = pageOf(row);
    uint16_t slot = slotOf(row);
    for (int hop = 0;; ++hop) {
        if (page == 0 || page >= pageCount) throw EngineError(err::Corrupt, "the row lies outside the file");
        const auto& p = pages.page(page);
        if (p[0] != kPageData || pageOwner(p.data()) != def_.page)
            throw EngineError(err::Corrupt, "the row's page no longer belongs to this table");
        if (slot >= slotCount(p.data(), f, page)) throw EngineError(err::Corrupt, "the row no longer exists");
        const SlotBounds b = slotBounds(p.data(), f, page, slot);
        if (b.flags == kSlotDeleted) throw EngineError(err::Corrupt, "the row has been deleted");
        if (b.flags != kSlotPointer) break;
        if (hop == 8 || b.length() < 4) throw EngineError(err::Corrupt, "the moved row's pointer is damaged");
        const RowPointer to = RowPointer::from(readU32(p.data() + b.start));
        page = to.page;
        slot = to.row;
    }

    std::vector<uint8_t>& data = pages.page(page);
    const SlotBounds b = slotBounds(data.data(), f, page, slot);
    const std::vector<uint8_t> original(data.begin() + b.start, data.begin() + b.end);
    auto model = decodeRow(f, def_, original.data(), original.size());
    // Rewrite only rows this writer reproduces byte for byte.
    if (!model || encodeRow(f, *model) != original) notUpdatable("这一行的存储格式不常见,不能修改");

    const RowModel before = *model;

    // A row written before columns were added takes the table's full column count and
    // variable slots, as Jet writes new rows.
    const auto ensureColumn = [&](const JetColumn& c) {
        if (c.number < model->columnCount && (c.fixed() || c.varIndex < model->vars.size())) return;
        model->growColumns(std::max<uint16_t>(def_.maxColumns, static_cast<uint16_t>(c.number + 1)));
        if (model->hasVarTable && !c.fixed())
            model->vars.resize(std::max<size_t>({model->vars.size(), def_.varColumns, c.varIndex + 1u}));
    };
    std::vector<std::vector<uint8_t>> oldLongValues;
    for (const auto& ch : changes) {
        const auto i = static_cast<size_t>(ch.field);
        const JetColumn& c = def_.columns[i];
        const FieldInfo& info = fields_[i];
        const Value v = coerce(ch.value, info);
        if (c.type == coltype::Boolean) {
            if (v.isNull()) refuse("是/否列不能为空");
            if (v.as<bool>()) ensureColumn(c);
            if (c.number < model->columnCount) model->setPresent(c.number, v.as<bool>());
            continue;
        }
        const bool hadOld =
            c.isLongValue() && !c.fixed() && c.varIndex < model->vars.size() && model->present(c.number);
        if (hadOld) oldLongValues.push_back(model->vars[c.varIndex]);
        if (v.isNull()) {
            if (info.required) refuse("此列不能为空");
            if (c.number < model->columnCount) model->setPresent(c.number, false);
            // A Null long value keeps no definition pointing at rows that are freed below.
            if (c.isLongValue() && !c.fixed() && c.varIndex < model->vars.size()) model->vars[c.varIndex].clear();
            continue;
        }
        std::vector<uint8_t> bytes;
        switch (c.type) {
            case coltype::Text:
                bytes = textBytes(f, file_->codePage, v.as<std::u16string>());
                if (bytes.size() > c.length)
                    refuse("文本太长,最多 " + std::to_string(f.jet3() ? c.length : c.length / 2) +
                           (f.jet3() ? " 个字节" : " 个字符"));
                if (c.fixed()) {
                    // Fixed-length text is padded with spaces.
                    while (bytes.size() + (f.jet3() ? 1 : 2) <= c.length) {
                        bytes.push_back(' ');
                        if (!f.jet3()) bytes.push_back(0);
                    }
                }
                break;
            case coltype::Binary:
                bytes = v.as<Bytes>();
                if (bytes.size() > c.length) refuse("数据太长,最多 " + std::to_string(c.length) + " 个字节");
                if (c.fixed()) bytes.resize(c.length, 0);
                break;
            case coltype::Memo:
            case coltype::Ole: {
                const std::vector<uint8_t> payload =
                    c.type == coltype::Memo ? textBytes(f, file_->codePage, v.as<std::u16string>()) : v.as<Bytes>();
                // As Access keeps them: short values inside the row, longer ones in one
                // long-value row (the old value's first row when it has room, else a new
                // row on a long-value page of the column with room, no page allocated).
                // Without such a page a value stays inside the row up to a quarter page.
                const bool inLongRows = hadOld && oldLongValues.back().size() >= kLongValueHeader &&
                                        (oldLongValues.back()[3] & 0xC0) != kLongValueInline;
                if (payload.size() > kAccessInlineLimit) {
                    if (payload.size() > longValueRowLimit(f) && payload.size() > f.pageSize / 4)
                        notUpdatable("备注或 OLE 数据太长(超过 " + std::to_string(longValueRowLimit(f)) +
                                     " 字节),本程序不新建长数据页");
                    if (inLongRows) {
                        if (auto d = rewriteLongValue(pages, f, oldLongValues.back(), payload, pageCount)) {
                            bytes = std::move(*d);
                            oldLongValues.pop_back();  // its first row is reused; the rest were freed
                            break;
                        }
                    }
                    if (auto d = insertLongValue(pages, file_->pages, f, def_, c, payload)) {
                        bytes = std::move(*d);
                        break;
                    }
                    if (payload.size() > f.pageSize / 4)
                        notUpdatable("备注或 OLE 数据太长,其长数据页没有足够的空间,本程序不新建长数据页");
                }
                putLe(bytes, payload.size() | (static_cast<uint32_t>(kLongValueInline) << 24), 4);
                putLe(bytes, 0, 8);
                bytes.insert(bytes.end(), payload.begin(), payload.end());
                break;
            }
            default:
                bytes = fixedBytes(c, v);
                break;
        }
        ensureColumn(c);
        if (c.fixed()) {
            // A row older than the column: its fixed area grows to hold every live column.
            size_t need = static_cast<size_t>(c.fixedOffset) + c.length;
            for (const auto& other : def_.columns)
                if (other.fixed()) need = std::max<size_t>(need, static_cast<size_t>(other.fixedOffset) + other.length);
            if (model->fixed.size() < static_cast<size_t>(c.fixedOffset) + c.length) model->fixed.resize(need, 0);
            std::copy(bytes.begin(), bytes.end(), model->fixed.begin() + c.fixedOffset);
        } else {
            if (!model->hasVarTable) throw EngineError(err::Corrupt, "the table's variable columns are inconsistent");
            model->vars[c.varIndex] = std::move(bytes);
        }
        model->setPresent(c.number, true);
    }

    const std::vector<uint8_t> rebuilt = encodeRow(f, *model);
    replaceRow(data, f, page, slot, rebuilt);

    // The replaced long values' own rows are freed.
    for (const auto& def : oldLongValues)
        for (const RowPointer r : longValueRows(pages, f, def, pageCount)) {
            auto& lp = pages.page(r.page);
            const size_t at = f.dataSlotTable + 2u * r.row;
            setU16(lp, at, static_cast<uint16_t>(u16At(lp, at) | kSlotDeleted));
        }

    std::vector<uint16_t> changed;
    for (const auto& ch : changes) changed.push_back(def_.columns[static_cast<size_t>(ch.field)].number);
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    updateIndexes(pages, RowEdit{f, def_, file_->codePage, RowPointer{pageOf(row), slotOf(row)}, before, *model,
                                 std::move(changed)});

    pages.stageAll();
    w.commit();
    // Every cached page and row location of this file is stale now.
    file_->pages.configure(f.pageSize, file_->databaseKey);
    ++file_->writes;
    layoutRow_ = ~RowId{0};
}

}  // namespace morvela::jet

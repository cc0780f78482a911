// SPDX-License-Identifier: MIT
#include "data/jet/JetUpdate.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <span>

#include "data/EngineError.h"
#include "data/io/Coding.h"
#include "data/io/FileIdentity.h"
#include "data/io/JournaledWrite.h"
#include "data/jet/AceColumns.h"
#include "data/jet/ColumnValue.h"
#include "data/jet/DataPage.h"
#include "data/jet/IndexMaintenance.h"
#include "data/jet/JetTable.h"
#include "data/jet/LongValueWrite.h"
#include "data/jet/PageAllocator.h"
#include "data/jet/PageSet.h"
#include "data/jet/RowLayout.h"
#include "data/jet/RowPlacement.h"
#include "data/text/CodePage.h"
#include "data/text/Utf.h"
#include "data/text/ValueParse.h"
#include "data/text/ValueText.h"

namespace morvela::jet {

// ---- rows taken apart and put together ----

void RowModel::setPresent(uint16_t number, bool on) {
    if (number >= columnCount) growColumns(uint32_t{number} + 1);
    const auto mask = static_cast<uint8_t>(1u << (number % 8));
    uint8_t& b = nullMask[number / 8];
    b = on ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
}

void RowModel::growColumns(uint32_t n) {
    if (n <= columnCount) return;
    // A damaged definition's column number can exceed what a row can count.
    if (n > 0xFFFF) throw EngineError(err::Corrupt, "a column number of the table does not fit in a row");
    columnCount = static_cast<uint16_t>(n);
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
    // Jet 3 counts columns and variable entries in a byte: more would be cut short and the
    // row read otherwise than written (a damaged definition can number columns past 255).
    const size_t most = f.jet3() ? 0xFF : 0xFFFF;
    if (m.columnCount > most || m.vars.size() > most)
        throw EngineError(err::Corrupt, "the table's columns do not fit in a row of this format");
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
        default:  // complex columns: refused before any value is coerced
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
        // Plain text beginning with U+FEFF begins with the bytes FF FE, which mark the
        // compressed form: read back, it would be another text. The compressed form holds
        // it exactly, unless a unit in it reads as the form's switch byte.
        if (!s.empty() && s[0] == u'\uFEFF') {
            auto packed = compressJet4Text(s, true);
            if (!packed) refuse("以字符 U+FEFF 开头的这段文本不能保存");
            return std::move(*packed);
        }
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

// What every step of an edit needs to know of the table.
struct EditContext {
    const JetFormat& f;
    const TableDefinition& def;
    const std::vector<FieldInfo>& fields;
    const text::CodePage* codePage;
};

// One changed column, its new value in the column's own type.
struct ColumnChange {
    const JetColumn* column;
    const FieldInfo* info;
    Value value;
};

// A long value to be put in place: its column and its stored bytes.
struct PendingLongValue {
    const JetColumn* column;
    std::vector<uint8_t> payload;
};

// Where the edited row is: its own slot (what the recordset and indexes know) and where
// its bytes lie (another page's slot when it has been moved).
struct RowPlace {
    RowPointer own;
    RowPointer at;
    bool moved = false;
};

bool isZeroLength(const Value& v) {
    if (v.is<std::u16string>()) return v.as<std::u16string>().empty();
    if (v.is<Bytes>()) return v.as<Bytes>().empty();
    return false;
}

// Check the change, before the file is touched: which columns change, to what, and whether the
// table and the columns allow it.
std::vector<ColumnChange> checkChange(const EditContext& ctx, std::span<const FieldChange> changes) {
    // Jet's own tables (the catalogue on page 2, and every table whose columns carry the
    // system flag) are read-only for users, as DAO keeps them.
    constexpr uint8_t kColumnSystem = 0x10;
    if (ctx.def.page == kCatalogPage || std::any_of(ctx.def.columns.begin(), ctx.def.columns.end(),
                                         [](const JetColumn& c) { return (c.flags & kColumnSystem) != 0; }))
        notUpdatable("系统表不能修改");
    std::vector<ColumnChange> out;
    for (const auto& ch : changes) {
        if (ch.field < 0 || static_cast<size_t>(ch.field) >= ctx.def.columns.size())
            throw EngineError(err::ItemNotFound, "Item not found in this collection.");
        const JetColumn& c = ctx.def.columns[static_cast<size_t>(ch.field)];
        const FieldInfo& info = ctx.fields[static_cast<size_t>(ch.field)];
        const uint16_t column[] = {c.number};
        checkIndexedChange(ctx.def, column);
        if ((c.flags & kColumnAutoNumber) || (c.type == coltype::Guid && (c.flags & kColumnAutoGuid)))
            notUpdatable("自动编号列不能修改");
        if (!decodesColumn(c) || (info.type == DataType::Binary && c.type != coltype::Binary))
            notUpdatable("这种类型的列不能修改");
        Value v = coerce(ch.value, info);
        if (c.type == coltype::Boolean && v.isNull()) refuse("是/否列不能为空");
        if (v.isNull() && info.required) refuse("“" + text::toUtf8(info.name) + "”列是必填字段,不能为空");
        if (!info.allowZeroLength && isZeroLength(v) && (c.type == coltype::Text || c.type == coltype::Memo))
            refuse("“" + text::toUtf8(info.name) + "”列不允许空字符串");
        // A column changed twice takes its last value.
        const auto same = std::find_if(out.begin(), out.end(), [&](const ColumnChange& o) { return o.column == &c; });
        if (same != out.end())
            same->value = std::move(v);
        else
            out.push_back(ColumnChange{&c, &info, std::move(v)});
    }
    return out;
}

// Find the row: its slot and, for a moved row, where its bytes are now; both pages must
// still be this table's data pages.
RowPlace findRow(PageSet& pages, const EditContext& ctx, uint32_t page, uint16_t slot) {
    const auto pageOf = [&](uint32_t n) -> const uint8_t* {
        if (n == 0 || n >= pages.pageCount()) throw EngineError(err::Corrupt, "the row lies outside the file");
        const auto& p = pages.page(n);
        if (p[0] != kPageData || pageOwner(p.data()) != ctx.def.page)
            throw EngineError(err::Corrupt, "the row's page no longer belongs to this table");
        return p.data();
    };
    const RowLocation at = locateRow(pageOf, ctx.f, page, slot);
    if (at.moved && (at.bounds.flags & kSlotMovedTarget) == 0)
        throw EngineError(err::Corrupt, "a moved row's pointer leads to a row that is not marked as moved");
    return RowPlace{RowPointer{page, slot}, RowPointer{at.page, at.slot}, at.moved};
}

// Encode the values as the row stores them; long values are placed next.
std::vector<PendingLongValue> encodeValues(const EditContext& ctx, RowModel& model,
                                           const std::vector<ColumnChange>& changes) {
    const JetFormat& f = ctx.f;
    // A row written before columns were added takes the table's full column count and
    // variable slots, as Jet writes new rows.
    const auto ensureColumn = [&](const JetColumn& c) {
        if (c.number < model.columnCount && (c.fixed() || c.varIndex < model.vars.size())) return;
        model.growColumns(std::max<uint32_t>(ctx.def.maxColumns, uint32_t{c.number} + 1));
        if (model.hasVarTable && !c.fixed())
            model.vars.resize(std::max<size_t>({model.vars.size(), ctx.def.varColumns, c.varIndex + 1u}));
    };
    std::vector<PendingLongValue> pending;
    for (const auto& ch : changes) {
        const JetColumn& c = *ch.column;
        const Value& v = ch.value;
        if (c.type == coltype::Boolean) {
            if (v.as<bool>()) ensureColumn(c);
            if (c.number < model.columnCount) model.setPresent(c.number, v.as<bool>());
            continue;
        }
        if (v.isNull()) {
            if (c.number < model.columnCount) model.setPresent(c.number, false);
            // A Null long value keeps no definition pointing at rows that are freed.
            if (c.isLongValue() && !c.fixed() && c.varIndex < model.vars.size()) model.vars[c.varIndex].clear();
            continue;
        }
        std::vector<uint8_t> bytes;
        switch (c.type) {
            case coltype::Text:
                bytes = textBytes(f, ctx.codePage, v.as<std::u16string>());
                if (bytes.size() > c.length)
                    refuse("文本太长,最多 " + std::to_string(f.jet3() ? c.length : c.length / 2) +
                           (f.jet3() ? " 个字节" : " 个字符"));
                if (c.fixed()) {
                    // Fixed-length text is padded with spaces.
                    while (bytes.size() + (f.jet3() ? 1 : 2) <= c.length) {
                        bytes.push_back(' ');
                        if (!f.jet3()) bytes.push_back(0);
                    }
                } else if (!f.jet3() && (c.extraFlags & kExtraCompressible)) {
                    // Compressed where the column allows it and it is shorter, as Access
                    // stores it: plain, a row of long Latin text in many such columns
                    // would take twice the room and not fit a page where Access's does.
                    if (auto packed = compressJet4Text(v.as<std::u16string>())) bytes = std::move(*packed);
                }
                break;
            case coltype::Binary:
                bytes = v.as<Bytes>();
                if (bytes.size() > c.length) refuse("数据太长,最多 " + std::to_string(c.length) + " 个字节");
                if (c.fixed()) bytes.resize(c.length, 0);
                break;
            case coltype::Memo:
            case coltype::Ole: {
                if (c.fixed() || !model.hasVarTable)
                    throw EngineError(err::Corrupt, "the table's variable columns are inconsistent");
                PendingLongValue lv{&c, {}};
                if (c.type == coltype::Ole) {
                    lv.payload = v.as<Bytes>();
                } else {
                    const std::u16string& s = v.as<std::u16string>();
                    std::optional<std::vector<uint8_t>> packed;
                    if (!f.jet3() && (c.extraFlags & kExtraCompressible)) packed = compressJet4Text(s);
                    lv.payload = packed ? std::move(*packed) : textBytes(f, ctx.codePage, s);
                }
                if (lv.payload.size() > kLongValueMaxLength)
                    notUpdatable("备注或 OLE 数据太长(" + std::to_string(lv.payload.size()) + " 字节),最多 " +
                                 std::to_string(kLongValueMaxLength) + " 字节");
                ensureColumn(c);
                model.setPresent(c.number, true);
                pending.push_back(std::move(lv));
                continue;
            }
            default:
                bytes = fixedBytes(c, v);
                // A damaged definition may give a column fewer bytes than its kind takes:
                // the value would be written over the next column or past the row.
                if (c.fixed() && bytes.size() > c.length)
                    throw EngineError(err::Corrupt, "column '" + text::toUtf8(c.name) + "' is " +
                                                        std::to_string(c.length) + " bytes wide, too few for its kind" +
                                                        ": the table's definition is damaged");
                break;
        }
        ensureColumn(c);
        if (c.fixed()) {
            // A row older than the column: its fixed area grows to hold every live column.
            size_t need = static_cast<size_t>(c.fixedOffset) + c.length;
            for (const auto& other : ctx.def.columns)
                if (other.fixed()) need = std::max<size_t>(need, static_cast<size_t>(other.fixedOffset) + other.length);
            if (model.fixed.size() < static_cast<size_t>(c.fixedOffset) + c.length) model.fixed.resize(need, 0);
            std::copy(bytes.begin(), bytes.end(), model.fixed.begin() + c.fixedOffset);
        } else {
            if (!model.hasVarTable) throw EngineError(err::Corrupt, "the table's variable columns are inconsistent");
            model.vars[c.varIndex] = std::move(bytes);
        }
        model.setPresent(c.number, true);
    }
    return pending;
}

// The long-value rows of the values that the changes replace, read (and checked) before
// anything is changed.
std::vector<RowPointer> replacedLongValueRows(PageSet& pages, const RowModel& before,
                                              const std::vector<ColumnChange>& changes) {
    std::vector<RowPointer> rows;
    for (const auto& ch : changes) {
        const JetColumn& c = *ch.column;
        if (!c.isLongValue() || c.fixed() || c.varIndex >= before.vars.size() || !before.present(c.number)) continue;
        for (const RowPointer r : longValueRows(pages, before.vars[c.varIndex])) rows.push_back(r);
    }
    return rows;
}

// Place long values: the replaced values' rows are freed (their room serves the new values), and the
// new values are put inside the row when short, else in long-value rows.
void placeLongValues(PageSet& pages, const EditContext& ctx, RowModel& model, const std::vector<RowPointer>& freed,
                     const std::vector<PendingLongValue>& pending) {
    // New rows go where the old ones were when there is room; pages left empty after
    // that are given back.
    const std::vector<uint32_t> emptied = deleteLongValueRows(pages, freed);
    for (const auto& lv : pending) {
        model.vars[lv.column->varIndex] = lv.payload.size() <= kInlineLongValueLimit
                                              ? inlineLongValue(lv.payload)
                                              : writeLongValue(pages, ctx.def, *lv.column, lv.payload, emptied);
    }
    returnEmptyLongValuePages(pages, ctx.def, emptied);
}

// A data page of the table with room for a moved row: pages of this edit first, then the
// newest pages of the table's free-space map, then a new page.
RowPointer placeMovedRow(PageSet& pages, const EditContext& ctx, std::span<const uint8_t> row, uint32_t avoid) {
    const JetFormat& f = ctx.f;
    const RowPointer maps[] = {ctx.def.ownedPages, ctx.def.freePages};
    std::vector<uint32_t> tried;
    // The free-space map's pages first, then the table's other pages, newest first: the
    // cost stays the same however many pages the table has.
    for (const RowPointer map : {ctx.def.freePages, ctx.def.ownedPages}) {
        const std::vector<uint32_t> listed = usagemap::pages(pages, map);
        for (size_t k = listed.size(); k-- > 0 && tried.size() < 8;)
            if (std::find(tried.begin(), tried.end(), listed[k]) == tried.end()) tried.push_back(listed[k]);
    }
    for (const uint32_t n : tried) {
        if (n == avoid || n < 3) continue;
        auto& p = pages.page(n);
        if (p[0] != kPageData || pageOwner(p.data()) != ctx.def.page) continue;
        if (!usagemap::contains(pages, ctx.def.ownedPages, n)) continue;
        if (const auto slot = insertRow(p, f, n, row, kSlotMovedTarget)) return RowPointer{n, *slot};
    }
    const uint32_t n = allocatePage(pages, ctx.def.page, kPageData, maps, mapsOfTable(ctx.def));
    const auto slot = insertRow(pages.page(n), f, n, row, kSlotMovedTarget);
    if (!slot) notUpdatable("这一行太长,一页放不下,不能修改");
    return RowPointer{n, *slot};
}

std::vector<uint8_t> pointerBytes(RowPointer to) {
    std::vector<uint8_t> out;
    appendU32(out, (to.page << 8) | to.row);
    return out;
}

// Whether the value the reader finds is the one a change put there: numbers kept to
// their column's scale, fixed columns padded, floating-point values by their bits.
bool storedAs(const Value& found, const Value& set, const JetColumn& c) {
    if (const auto* d = set.get<Decimal>()) {
        const auto* g = found.get<Decimal>();
        if (!g) return false;
        const Decimal want = rescaled(*d, c.scale, c.precision);
        return g->magnitude == want.magnitude && g->scale == want.scale &&
               (g->negative == want.negative || want.magnitude == 0);
    }
    if (const auto* x = set.get<double>()) {
        const auto* y = found.get<double>();
        return y && std::bit_cast<uint64_t>(*x) == std::bit_cast<uint64_t>(*y);
    }
    if (const auto* x = set.get<float>()) {
        const auto* y = found.get<float>();
        return y && std::bit_cast<uint32_t>(*x) == std::bit_cast<uint32_t>(*y);
    }
    if (c.fixed() && set.is<std::u16string>() && found.is<std::u16string>()) {
        std::u16string a = set.as<std::u16string>(), b = found.as<std::u16string>();
        a.erase(a.find_last_not_of(u' ') + 1);
        b.erase(b.find_last_not_of(u' ') + 1);
        return a == b;
    }
    if (c.fixed() && set.is<Bytes>() && found.is<Bytes>()) {
        Bytes padded = set.as<Bytes>();
        padded.resize(c.length, 0);
        return padded == found.as<Bytes>();
    }
    return found == set;
}

// The stored bytes of a column in a row taken apart, if it has any.
std::optional<std::span<const uint8_t>> storedBytes(const JetColumn& c, const RowLayout& row) {
    const uint8_t* p = nullptr;
    uint16_t len = c.length;
    if (c.fixed() ? !row.fixedBytes(c, p) : !row.varBytes(c.varIndex, p, len)) return std::nullopt;
    return std::span<const uint8_t>(p, len);
}

// The new row as the reader takes it apart: each changed column must hold what was set,
// and every other column what it held. A damaged definition can give two columns one
// place (a number, a variable slot, fixed bytes that overlap), where one value is read
// back as another; such a row is refused before anything is written. Long values are
// only looked for: their rows are not in the file yet.
void checkReadsBack(const EditContext& ctx, const ValueContext& values, const std::vector<uint8_t>& old,
                    const std::vector<uint8_t>& row, const std::vector<ColumnChange>& changes, const RowPointer& at) {
    if (row.size() > largestRow(ctx.f)) return;  // too long for a page: refused when placed
    const auto damaged = [](const JetColumn& c, const char* what) {
        throw EngineError(err::Corrupt,
                          "column '" + text::toUtf8(c.name) + "' " + what + ": the table's definition is damaged");
    };
    RowLayout layout;
    layout.parse(ctx.f, ctx.def, row.data(), static_cast<uint16_t>(row.size()), at.page, at.row);
    std::vector<const JetColumn*> seen;
    Value found;
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {  // the last change of a column counts
        const JetColumn& c = *it->column;
        if (std::find(seen.begin(), seen.end(), &c) != seen.end()) continue;
        seen.push_back(&c);
        bool same = false;
        if (c.type == coltype::Boolean) {
            same = layout.present(c.number) == it->value.as<bool>();
        } else if (it->value.isNull()) {
            same = !layout.present(c.number);
        } else if (c.isLongValue()) {
            same = layout.present(c.number);
        } else {
            decodeColumn(values, c, layout, found);
            same = storedAs(found, it->value, c);
        }
        if (!same) damaged(c, "would not read back as written");
    }
    RowLayout was;  // the row as it is stored
    was.parse(ctx.f, ctx.def, old.data(), static_cast<uint16_t>(old.size()), at.page, at.row);
    for (const JetColumn& c : ctx.def.columns) {
        if (std::find(seen.begin(), seen.end(), &c) != seen.end()) continue;
        if (was.present(c.number) != layout.present(c.number)) damaged(c, "would change with the edit");
        if (c.type == coltype::Boolean || !was.present(c.number)) continue;
        const auto a = storedBytes(c, was), b = storedBytes(c, layout);
        if (a.has_value() != b.has_value() || (a && !std::ranges::equal(*a, *b)))
            damaged(c, "would change with the edit");
    }
}

// Place the row: over its old bytes, or, when its page has no room, moved as Jet moves
// rows: to a page of the table with room, its slot flagged as a moved row, and its own
// slot holding a pointer to it. A row moved before is re-pointed from its own slot.
void placeRow(PageSet& pages, const EditContext& ctx, const RowPlace& place, const std::vector<uint8_t>& row) {
    const JetFormat& f = ctx.f;
    if (row.size() > largestRow(f)) notUpdatable("这一行太长,一页放不下,不能修改");
    auto& atPage = pages.page(place.at.page);
    if (replaceRow(atPage, f, place.at.page, place.at.row, row)) return;
    if (place.moved) {
        // The row leaves its second page; a page left with no rows goes back to the maps.
        deleteRow(atPage, f, place.at.page, place.at.row);
        const RowPointer to = placeMovedRow(pages, ctx, row, place.at.page);
        auto& own = pages.page(place.own.page);
        if (!replaceRow(own, f, place.own.page, place.own.row, pointerBytes(to)))
            throw EngineError(err::Corrupt, "the pointer to a moved row has changed its length");
        if (holdsNoRows(atPage, f, place.at.page))
            freePage(pages, place.at.page, std::vector<RowPointer>{ctx.def.ownedPages, ctx.def.freePages});
        return;
    }
    const RowPointer to = placeMovedRow(pages, ctx, row, place.own.page);
    auto& own = pages.page(place.own.page);
    if (!replaceRow(own, f, place.own.page, place.own.row, pointerBytes(to)))
        notUpdatable("这一行所在的数据页没有足够的空间容纳更长的值,不能修改");
    setSlotFlags(own, f, place.own.row, kSlotPointer);
}

}  // namespace

void JetTable::update(RowId row, std::span<const FieldChange> changes) {
    refuseAceEdit(*file_, def_, changes);
    if (changes.empty()) return;
    const JetFormat& f = *file_->format;
    if (file_->readOnly) notUpdatable("文件只读,不能修改");
    io::requireWritable(file_->pages.path());
    if (file_->pages.fileSize() / f.pageSize == 0) throw EngineError(err::Corrupt, "the file has no pages");
    const EditContext ctx{f, def_, fields_, file_->codePage};
    const std::vector<ColumnChange> checked = checkChange(ctx, changes);

    io::JournaledWrite w(io::linkTarget(file_->pages.path()));
    w.requireFile(file_->pages.identity());
    PageSet pages(w, f, file_->databaseKey);
    pages.addMapsInUse(mapsOfTable(def_));
    // The writer decodes pages itself (RC4 with the database key): a file whose pages it
    // sees otherwise than the reader does is not written.
    {
        const auto& mine = pages.page(def_.page);
        if (!std::equal(mine.begin(), mine.end(), file_->pages.page(def_.page)))
            notUpdatable("文件打开后已被其他程序改动,或其加密方式本程序不能写入,不能修改");
    }
    const RowPlace place = findRow(pages, ctx, pageOf(row), slotOf(row));

    // Rewrite only rows this writer reproduces byte for byte.
    const std::vector<uint8_t> original = [&] {
        const auto& p = pages.page(place.at.page);
        const SlotBounds b = slotBounds(p.data(), f, place.at.page, place.at.row);
        return std::vector<uint8_t>(p.begin() + b.start, p.begin() + b.end);
    }();
    std::optional<RowModel> model = decodeRow(f, def_, original.data(), original.size());
    if (!model || encodeRow(f, *model) != original) notUpdatable("这一行的存储格式不常见,不能修改");
    const RowModel before = *model;

    const std::vector<PendingLongValue> pending = encodeValues(ctx, *model, checked);
    placeLongValues(pages, ctx, *model, replacedLongValueRows(pages, before, checked), pending);
    const std::vector<uint8_t> newRow = encodeRow(f, *model);
    checkReadsBack(ctx, context(), original, newRow, checked, place.at);
    placeRow(pages, ctx, place, newRow);

    std::vector<uint16_t> changed;
    for (const auto& ch : checked) changed.push_back(ch.column->number);
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    // Update indexes.
    updateIndexes(pages, RowEdit{f, def_, file_->codePage, place.own, before, *model, std::move(changed)});

    // Commit: written through the journal.
    pages.stageAll();
    w.commit();
    // Every cached page and row location of this file is stale now, and the file may
    // have grown.
    file_->pages.configure(f.pageSize, file_->databaseKey);
    ++file_->writes;
    layoutRow_ = ~RowId{0};
}

}  // namespace morvela::jet

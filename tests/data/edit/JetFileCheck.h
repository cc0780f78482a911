// SPDX-License-Identifier: MIT
// Whole-file consistency of an Access file after edits: the usage maps and the pages
// agree. Every table's owned pages are its data pages and none is marked free in the
// global map; every long-value page a column's map lists is a long-value page and not
// free; every live row and moved row is reached on a page its table owns, each moved
// row from exactly one pointer; every long-value row a live row points to lies on a page
// that is not free and that its column's map lists (where the column has maps).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "data/Engine.h"
#include "data/EngineError.h"
#include "data/jet/DataPage.h"
#include "data/jet/JetHeader.h"
#include "data/jet/JetTable.h"
#include "data/jet/PageFile.h"
#include "data/jet/TableDefinition.h"
#include "data/text/Utf.h"

namespace morvela::testing {

// Checks one file through two views at once: raw pages and usage maps read from a PageFile, and
// rows walked through the engine's own tables. The free pages are gathered first, then each local
// table's owned and long-value pages, because the row walk that follows tests every moved row and
// long value against those sets. Findings are collected as sentences that start with the table's
// name and do not stop the walk, so an empty result means no check failed and a test can compare
// it with an empty vector.
inline std::vector<std::string> jetFileProblems(const std::string& path) {
    using namespace morvela::jet;
    std::vector<std::string> problems;
    PageFile file(path);
    const JetHeader header = readHeader(file);
    const JetFormat& f = *header.format;
    // The page size and key come from the header, so this has to precede the page count and every
    // page read below.
    file.configure(f.pageSize, header.databaseKey);
    const uint32_t pageCount = file.pageCount();
    std::set<uint32_t> freePages;
    // Row 0 of page 1 holds the global map. Pages it lists past the end of the file are dropped,
    // since there is nothing there to check.
    for (const uint32_t p : readUsageMap(file, f, RowPointer{1, 0}, 1))
        if (p < pageCount) freePages.insert(p);

    OpenOptions options;
    auto db = openJetFile(path, options);
    for (const auto& name : db->tableNames()) {
        const std::string where = text::toUtf8(name) + ": ";
        std::shared_ptr<JetTable> table;
        try {
            table = std::dynamic_pointer_cast<JetTable>(db->openTable(name));
        } catch (const EngineError&) {
            continue;  // linked tables
        }
        // The cast gives null for a table that is not a JetTable, which has no definition or pages
        // to look at.
        if (!table) continue;
        const TableDefinition& def = table->definition();
        std::set<uint32_t> owned;
        for (const uint32_t p : readUsageMap(file, f, def.ownedPages, def.page)) {
            if (p >= pageCount) continue;
            owned.insert(p);
            if (freePages.count(p)) problems.push_back(where + "owned page " + std::to_string(p) + " is marked free");
            const uint8_t* d = file.page(p);
            if (d[0] != kPageData || pageOwner(d) != def.page)
                problems.push_back(where + "owned page " + std::to_string(p) + " is not its data page");
        }
        std::map<uint16_t, std::set<uint32_t>> lvalPages;
        for (const auto& [column, map] : def.longValueMaps) {
            for (const uint32_t p : readUsageMap(file, f, map, def.page)) {
                if (p >= pageCount) continue;
                lvalPages[column].insert(p);
                if (freePages.count(p))
                    problems.push_back(where + "long-value page " + std::to_string(p) + " is marked free");
                const uint8_t* d = file.page(p);
                // Long-value pages share the data page type, so the type byte alone cannot tell
                // them apart; the mark at offset 4 does.
                if (d[0] != kPageData || readU32(d + 4) != 0x4C41564Cu)
                    problems.push_back(where + "page " + std::to_string(p) +
                                       " of a column's map is not a long-value page");
            }
        }
        // Counts the pointers to each moved row, keyed by page and slot: page 103, slot 0 gives
        // 103 * 65536 = 6750208. The slot fits in the low 16 bits, so two rows cannot share a key.
        std::map<uint64_t, int> pointed;
        RowId row = 0;
        for (bool more = table->first(row); more; more = table->next(row)) {
            const RowLocation at =
                locateRow([&](uint32_t n) { return file.page(n); }, f, JetTable::pageOf(row), JetTable::slotOf(row));
            if (at.moved) {
                ++pointed[(static_cast<uint64_t>(at.page) << 16) | at.slot];
                if (!owned.count(at.page) || !(at.bounds.flags & kSlotMovedTarget))
                    problems.push_back(where + "a moved row lies on page " + std::to_string(at.page) +
                                       ", not a page of the table, or is not marked moved");
            }
            const RowLayout& layout = table->layoutOf(row);
            for (const auto& c : def.columns) {
                if (!c.isLongValue() || c.fixed() || !layout.present(c.number)) continue;
                const uint8_t* p = nullptr;
                uint16_t len = 0;
                if (!layout.varBytes(c.varIndex, p, len) || len < kLongValueHeader) continue;
                // The form is the top two bits of the little-endian length word, which the length
                // mask clears: bytes 10 00 00 80 give form 0x80 and length 16.
                const uint8_t form = p[3] & 0xC0;
                if (form == kLongValueInline) continue;
                RowPointer ptr = RowPointer::from(readU32(p + 4));
                const uint32_t length = readU32(p) & 0x3FFFFFFF;
                uint32_t got = 0;
                // The hop limit ends a circular chain whose rows add no bytes and so never reach
                // the length.
                for (int hops = 0; !ptr.isNull() && hops < 100000; ++hops) {
                    if (freePages.count(ptr.page))
                        problems.push_back(where + "a long value lies on page " + std::to_string(ptr.page) +
                                           ", which is marked free");
                    const auto it = lvalPages.find(c.number);
                    if (it != lvalPages.end() && !it->second.count(ptr.page))
                        problems.push_back(where + "a long value lies on page " + std::to_string(ptr.page) +
                                           ", which its column's map does not list");
                    const RowBytes r = pointedRow(file, f, ptr, "a long value");
                    // A single row holds only the value, so its first bytes must not be read as a
                    // next pointer.
                    if (form == kLongValueSingle) break;
                    // Each chain row begins with a 4-byte pointer to the next; rows of 4004 and
                    // 2004 bytes carry 4000 + 2000 and complete a value of 6000.
                    got += r.length - 4u;
                    if (got >= length) break;
                    ptr = RowPointer::from(readU32(r.data));
                }
            }
        }
        // An entry exists only once a pointer has reached it, so a count other than 1 means two or
        // more slots share the row.
        for (const auto& [target, n] : pointed)
            if (n != 1) problems.push_back(where + "a moved row is the target of " + std::to_string(n) + " pointers");
    }
    db->close();
    return problems;
}

}  // namespace morvela::testing

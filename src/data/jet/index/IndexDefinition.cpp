// SPDX-License-Identifier: MIT
#include "data/jet/index/IndexDefinition.h"

#include <unordered_set>

#include "data/EngineError.h"
#include "data/jet/PageFile.h"

namespace morvela::jet::index {

namespace {

// Gathers a table definition from its chained pages into one buffer and walks that buffer once,
// front to back, to describe the table's indexes. Both readTableIndexes overloads end in the same
// walk, which takes its pages from joined and checks each read with need. The blocks have no
// directory, so one position moves past entries, column descriptors, column names, physical
// blocks, logical blocks and index names, and the loops must stay in that order. Logical blocks
// and names then fill in the physical indexes read before them. Inconsistencies end in damaged,
// which throws.
[[noreturn]] void damaged(uint32_t page, const std::string& what) {
    throw EngineError(err::Corrupt, "the table definition on page " + std::to_string(page) + " is damaged: its " +
                                        what + " lie outside it");
}

// Each page is copied before the next is asked for, so read may reuse its buffer between calls.
// The set of seen pages turns a chain that loops back into an error instead of an endless loop.
std::vector<uint8_t> joined(const std::function<const uint8_t*(uint32_t)>& read, const JetFormat& f, uint32_t first) {
    std::vector<uint8_t> out;
    std::unordered_set<uint32_t> seen;
    for (uint32_t page = first;;) {
        if (!seen.insert(page).second) damaged(first, "pages");
        const uint8_t* p = read(page);
        if (p[0] != kPageTableDef) damaged(first, "pages");
        // The first page is kept whole, so offsets in the buffer equal offsets on that page; later
        // pages lose their 8-byte header. Two pages of 4096 bytes give 4096 + 4088 = 8184.
        out.insert(out.end(), out.empty() ? p : p + 8, p + f.pageSize);
        const uint32_t next = readU32(p + 4);
        if (next == 0 || readU32(out.data() + 8) <= out.size()) break;
        page = next;
    }
    return out;
}

}  // namespace

TableIndexes readTableIndexes(PageFile& file, const JetFormat& f, const TableDefinition& def) {
    return readTableIndexes([&](uint32_t n) { return file.page(n); }, f, def);
}

TableIndexes readTableIndexes(const std::function<const uint8_t*(uint32_t)>& read, const JetFormat& f,
                              const TableDefinition& def) {
    const std::vector<uint8_t> d = joined(read, f, def.page);
    const auto need = [&](size_t at, size_t n, const char* what) {
        // Testing at first keeps the subtraction from wrapping, and at + n is never formed, so a
        // huge length cannot pass.
        if (at > d.size() || n > d.size() - at) damaged(def.page, what);
        return d.data() + at;
    };
    const uint16_t columnCount = readU16(need(f.tdefColumnCount, 2, "header fields"));
    const uint64_t logical = readU32(need(f.tdefLogicalIndexCount, 4, "header fields"));
    const uint64_t physical = readU32(need(f.tdefPhysicalIndexCount, 4, "header fields"));
    // Refuses impossible counts before they are multiplied into a position or drive a loop.
    if (physical > d.size() || logical > d.size()) damaged(def.page, "index blocks");

    TableIndexes out;
    size_t pos = f.tdefHeaderEnd + physical * f.physicalIndexEntrySize;
    for (uint16_t i = 0; i < columnCount; ++i) {
        const uint8_t* p = need(pos, f.columnSize, "column descriptors");
        ColumnSort s;
        s.number = readU16(p + f.colNumber);
        s.type = p[0];
        s.sortOrder = readU16(p + (f.jet3() ? 9 : 11));
        // Jet 3 gets version 0, the version columnKey requires for text.
        s.sortVersion = f.jet3() ? 0 : p[14];
        out.sorts.push_back(s);
        pos += f.columnSize;
    }
    for (uint16_t i = 0; i < columnCount; ++i) {
        const uint8_t* p = need(pos, f.nameLengthSize, "column names");
        // Only the length field is checked here; a name running past the end is caught by the next
        // call of need.
        pos += f.nameLengthSize + (f.nameLengthSize == 1 ? p[0] : readU16(p));
    }
    const size_t columnsAt = f.jet3() ? 0 : 4;
    const size_t mapAt = f.jet3() ? 30 : 34;
    const size_t rootAt = f.jet3() ? 34 : 38;
    const size_t flagsAt = f.jet3() ? 38 : 46;
    for (uint64_t i = 0; i < physical; ++i) {
        const uint8_t* p = need(pos, f.physicalIndexBlockSize, "index blocks");
        PhysicalIndex x;
        x.ordinal = static_cast<size_t>(i);
        for (int k = 0; k < 10; ++k) {
            const uint16_t col = readU16(p + columnsAt + 3 * k);
            // An unused slot is skipped and does not end the list; the used ones keep their slot
            // order, which is the order of the key's parts.
            if (col == 0xFFFF) continue;
            x.columns.push_back(IndexColumn{col, p[columnsAt + 3 * k + 2] != 0x00});
        }
        x.usageMap = RowPointer::from(readU32(p + mapAt));
        x.rootPage = readU32(p + rootAt);
        x.flags = p[flagsAt];
        out.indexes.push_back(std::move(x));
        pos += f.physicalIndexBlockSize;
    }
    const size_t numberAt = f.jet3() ? 0 : 4;
    const size_t physAt = f.jet3() ? 4 : 8;
    const size_t sideAt = f.jet3() ? 8 : 12;
    const size_t relatedLogicalAt = f.jet3() ? 9 : 13;
    const size_t relatedAt = f.jet3() ? 13 : 17;
    const size_t cascadeAt = f.jet3() ? 17 : 21;
    const size_t kindAt = f.jet3() ? 19 : 23;
    // Names follow all the logical blocks in the same order, so this remembers which physical
    // index each name belongs to.
    std::vector<size_t> owners;
    for (uint64_t i = 0; i < logical; ++i) {
        const uint8_t* p = need(pos, f.logicalIndexBlockSize, "index blocks");
        const uint32_t phys = readU32(p + physAt);
        // Must come before the lookup; it also keeps every ordinal in logicalToPhysical valid for
        // byLogical.
        if (phys >= out.indexes.size()) damaged(def.page, "index blocks");
        PhysicalIndex& x = out.indexes[phys];
        if (p[kindAt] == 1) x.primaryKey = true;
        // A primary key block (kind 1) that names a related table is recorded as a relationship
        // too.
        if (p[kindAt] == 2 || readU32(p + relatedAt) != 0) {
            x.inRelationship = true;
            x.relationships.push_back(Relationship{p[sideAt] == 2, readU32(p + relatedAt),
                                                   static_cast<int32_t>(readU32(p + relatedLogicalAt)),
                                                   (p[cascadeAt] & 0x01) != 0});
        }
        out.logicalToPhysical.emplace_back(static_cast<int32_t>(readU32(p + numberAt)), phys);
        owners.push_back(phys);
        pos += f.logicalIndexBlockSize;
    }
    for (const size_t phys : owners) {
        const uint8_t* p = need(pos, f.nameLengthSize, "index names");
        const size_t len = f.nameLengthSize == 1 ? p[0] : readU16(p);
        pos += f.nameLengthSize;
        const uint8_t* s = need(pos, len, "index names");
        std::u16string name;
        // Jet 3 bytes are widened one by one without a code page, so 0xE9 becomes U+00E9; in Jet 4
        // an odd last byte is dropped.
        if (f.jet3())
            name.assign(s, s + len);
        else
            for (size_t k = 0; k + 1 < len; k += 2) name.push_back(static_cast<char16_t>(readU16(s + k)));
        out.indexes[phys].names.push_back(std::move(name));
        pos += len;
    }
    return out;
}

}  // namespace morvela::jet::index

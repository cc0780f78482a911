// SPDX-License-Identifier: MIT
// Builds a small Jet 4 file byte by byte, so tests can damage exactly one structure:
//   page 0  header (password optional)
//   page 1  an empty data page
//   page 2  MSysObjects' definition      page 3  usage-map rows (owner 0)
//   page 4  MSysObjects' rows            page 5  definition of table "T"
//   page 6  T's rows                     page 7  long-value rows of T's memo
// T has Id (Long), Flag (Yes/No), Name (Text), Note (Memo) and lists three rows:
//   Id 1, true,  "alpha", "short"            (memo inline)
//   Id 2, false, Null,    2,500 x 'm'        (memo in a chain of two pieces)
//   Id 3, true,  "moved", "single piece"     (row moved: slot 2 points to slot 4;
//                                             memo in one long-value row)
// Slot 3 is a deleted row. The catalogue also holds a linked table "Linked" and a
// query "Q1".
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "data/jet/JetFormat.h"
#include "data/jet/Rc4.h"

namespace morvela::testing {

// Set password and extraTables first, then call build(), which is const and returns a fresh image
// each time. The public static helpers work on such an image afterwards, letting a test find one
// structure and overwrite it in place.
class JetFileBuilder {
public:
    static constexpr uint32_t kPage = 4096;
    // These numbers serve both as page offsets and inside row pointers, which have the form (page
    // << 8) | row. Row 2 of page 7 is therefore 0x702.
    static constexpr uint32_t kCatalogDef = 2, kMaps = 3, kCatalogData = 4, kTableDef = 5, kTableData = 6, kLval = 7;
    static constexpr int kPages = 8;
    // Stored with its two-byte FF FE mark this makes 2,502 bytes. lvalRows cuts at byte 2,000, so
    // the length must stay above 1,998 to give a second piece, and both pieces must fit on page 7.
    static constexpr size_t kMemoLength = 2500;

    // The header has room for 20 UTF-16 units, and further ones are not stored. Empty means no
    // password.
    std::u16string password;
    // Each name becomes a catalogue row pointing at page 5, so it reads T's rows as well. All
    // these rows must fit on page 4, because dataPage does not check for space.
    std::vector<std::u16string> extraTables;  // more local tables sharing T's definition

    std::vector<uint8_t> build() const {
        // Zero filling lets the page writers set only the bytes that differ from zero.
        std::vector<uint8_t> file(kPages * kPage, 0);
        header(file.data());
        // The vector type is spelled out because a bare {} would fit both dataPage overloads.
        dataPage(file.data() + 1 * kPage, 1, std::vector<Bytes>{});
        catalogDefinition(file.data() + kCatalogDef * kPage);
        // The order matters: row 0 is the catalogue's map and row 1 is T's, matching the map rows
        // that catalogDefinition and tableDefinition pass on.
        dataPage(file.data() + kMaps * kPage, 0, std::vector<Bytes>{usageMap(kCatalogData), usageMap(kTableData)});
        catalogRows(file.data() + kCatalogData * kPage);
        tableDefinition(file.data() + kTableDef * kPage);
        tableRows(file.data() + kTableData * kPage);
        lvalRows(file.data() + kLval * kPage);
        return file;
    }

    // The byte offset of slot i's entry in a data page's slot table.
    static size_t slotEntryAt(uint32_t page, int slot) { return page * kPage + 14 + 2 * static_cast<size_t>(slot); }
    // Low byte first: 0x34 followed by 0x12 gives 0x1234. Nothing is range-checked, so at + 1 must
    // lie inside f.
    static uint16_t u16(const std::vector<uint8_t>& f, size_t at) {
        return static_cast<uint16_t>(f[at] | f[at + 1] << 8);
    }
    static void put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
        f[at] = static_cast<uint8_t>(v);
        f[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    static void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }
    // Where slot i's row starts in the file.
    static size_t rowAt(const std::vector<uint8_t>& f, uint32_t page, int slot) {
        // The mask drops the high three bits, where the slot flags are kept. The slot entry is
        // read from the image as it now stands, so find the row before damaging its entry.
        return page * kPage + (u16(f, slotEntryAt(page, slot)) & 0x1FFF);
    }

private:
    using Bytes = std::vector<uint8_t>;

    static void w16(uint8_t* p, uint16_t v) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
    static void w32(uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    // The a16 and a32 helpers append to a growing buffer, while w16 and w32 overwrite bytes that
    // already exist.
    static void a16(Bytes& b, uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
    static void a32(Bytes& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    static Bytes utf16(const std::u16string& s) {
        Bytes b;
        for (char16_t c : s) a16(b, c);
        return b;
    }

    // The version byte at 0x14 lies before the encoded region and stays readable. The fields from
    // 0x3C onwards lie within the 128 bytes starting at 0x18, so they are written in clear first
    // and encoded together at the end.
    void header(uint8_t* p) const {
        const uint8_t magic[] = {0x00, 0x01, 0x00, 0x00};
        std::memcpy(p, magic, 4);
        // Sixteen bytes are the 15 characters and the terminating zero.
        std::memcpy(p + 4, "Standard Jet DB", 16);
        p[0x14] = 1;
        uint8_t* r = p + 0x18;
        w16(p + 0x3C, 1252);
        w16(p + 0x6E, 1033);
        const double created = 44568.677;  // whole days 44568 = 0xAE18: the password mask
        std::memcpy(p + 0x72, &created, 8);
        // These are the low 16 bits of the whole days, low byte first, then two zero bytes.
        // Changing created means changing the mask with it.
        const uint8_t mask[4] = {0x18, 0xAE, 0x00, 0x00};
        // Each UTF-16 unit takes two bytes, and units past the end of the password are zero before
        // masking. For 'S' as the first letter, 0x53 ^ 0x18 stores 0x4B and 0x00 ^ 0xAE stores
        // 0xAE; the second letter meets the mask's zeros and is stored unchanged.
        for (size_t i = 0; i < 40; ++i) {
            uint8_t b = 0;
            if (i / 2 < password.size()) b = static_cast<uint8_t>(password[i / 2] >> (i % 2 ? 8 : 0));
            p[0x42 + i] = b ^ mask[i % 4];
        }
        const uint8_t key[4] = {0xC7, 0xDA, 0x39, 0x6B};
        // RC4 runs as one key stream over the whole region, so this must come after every field is
        // set. A field written later would be in clear and be garbled on decoding.
        jet::rc4Apply(key, r, 128);
    }

    // A data page with the given rows, packed from the end; flags per row in the high bits.
    struct Row {
        Bytes bytes;
        // Or'ed into the slot entry beside the row's offset, so it must stay clear of the 0x1FFF
        // bits that rowAt keeps.
        uint16_t flags = 0;
    };
    // Rows grow down from byte 4096 while the slot table grows up from byte 14, and nothing checks
    // that they do not meet. A row's index is its slot number, which pointers rely on. T's first
    // row has 47 bytes and starts at 4049; the second has 27 and starts at 4022.
    static void dataPage(uint8_t* p, uint32_t owner, const std::vector<Row>& rows) {
        p[0] = 1;
        p[1] = 1;
        w32(p + 4, owner);
        w16(p + 12, static_cast<uint16_t>(rows.size()));
        uint32_t end = kPage;
        for (size_t i = 0; i < rows.size(); ++i) {
            // No row length is stored. A row ends where the one before it starts, so the rows must
            // be packed without gaps.
            const uint32_t start = end - static_cast<uint32_t>(rows[i].bytes.size());
            std::memcpy(p + start, rows[i].bytes.data(), rows[i].bytes.size());
            w16(p + 14 + 2 * i, static_cast<uint16_t>(start | rows[i].flags));
            end = start;
        }
        // The free space is the gap between the slot table and the lowest row; on the empty page
        // it is 4096 - 14 = 4082.
        w16(p + 2, static_cast<uint16_t>(end - (14 + 2 * rows.size())));
    }
    static void dataPage(uint8_t* p, uint32_t owner, const std::vector<Bytes>& rows) {
        std::vector<Row> r;
        for (const auto& b : rows) r.push_back(Row{b, 0});
        dataPage(p, owner, r);
    }

    // Five leading bytes are followed by 64 bitmap bytes, enough for pages 0 to 511. Page 6 sets
    // bit 6 of byte 5, which is 0x40.
    static Bytes usageMap(uint32_t page) {
        Bytes b(69, 0);
        b[0] = 0;  // inline bitmap from page 0
        b[5 + page / 8] = static_cast<uint8_t>(1u << (page % 8));
        return b;
    }

    // In the tables below, varIndex is the number of variable columns before this one, fixedOffset
    // counts from the start of the fixed area, and length is in bytes.
    struct Column {
        uint8_t type;
        std::u16string name;
        uint16_t number;
        uint16_t varIndex;
        uint16_t fixedOffset;
        uint16_t length;
        bool fixed;
    };

    // The layout is a 63-byte head, 25 bytes for each column, the names, and an end mark. T's
    // definition comes to 63 + 100 + 36 + 2 = 201 bytes. It must fit in one page, since no
    // continuation page is written.
    static void definition(uint8_t* p, const std::vector<Column>& cols, uint16_t varColumns, uint32_t mapRow) {
        Bytes d(63, 0);
        d[0] = 2;
        d[1] = 1;
        d[40] = 'N';
        w16(d.data() + 41, static_cast<uint16_t>(cols.size()));
        w16(d.data() + 43, varColumns);
        w16(d.data() + 45, static_cast<uint16_t>(cols.size()));
        // Both map pointers name the same row. For T they are (3 << 8) | 1 = 0x301, with the row
        // number in the lowest byte.
        w32(d.data() + 55, (kMaps << 8) | mapRow);
        w32(d.data() + 59, (kMaps << 8) | mapRow);
        for (const auto& c : cols) {
            Bytes e(25, 0);
            e[0] = c.type;
            w16(e.data() + 5, c.number);
            w16(e.data() + 7, c.varIndex);
            w16(e.data() + 9, c.number);
            e[15] = static_cast<uint8_t>(0x02 | (c.fixed ? 0x01 : 0));
            e[16] = c.type == jet::coltype::Text || c.type == jet::coltype::Memo ? 0x01 : 0;
            w16(e.data() + 21, c.fixedOffset);
            w16(e.data() + 23, c.length);
            d.insert(d.end(), e.begin(), e.end());
        }
        // The names follow all the descriptors, in the same order. Their lengths are in bytes, so
        // "Name" is stored with 8.
        for (const auto& c : cols) {
            const Bytes n = utf16(c.name);
            a16(d, static_cast<uint16_t>(n.size()));
            d.insert(d.end(), n.begin(), n.end());
        }
        a16(d, 0xFFFF);
        // The total length and free space can be filled in only now that everything has been
        // appended.
        w32(d.data() + 8, static_cast<uint32_t>(d.size()));
        w16(d.data() + 2, static_cast<uint16_t>(kPage - 8 - d.size()));
        std::memcpy(p, d.data(), d.size());
    }

    static std::vector<Column> catalogColumns() {
        using namespace jet::coltype;
        // The fixed offsets 0, 4, 8 and 10 must match the order in which catalogRow appends id,
        // parent, type and flags.
        return {{Long, u"Id", 0, 0, 0, 4, true},
                {Long, u"ParentId", 1, 0, 4, 4, true},
                {Text, u"Name", 2, 0, 0, 510, false},
                {Integer, u"Type", 3, 1, 8, 2, true},
                {Long, u"Flags", 4, 1, 10, 4, true}};
    }
    void catalogDefinition(uint8_t* p) const { definition(p, catalogColumns(), 1, 0); }

    // A Jet 4 row: column count, fixed area, variable data, offsets, nv, null mask.
    static Bytes row(uint16_t n, const Bytes& fixedArea, const std::vector<const Bytes*>& vars, uint32_t presentBits) {
        Bytes r;
        a16(r, n);
        r.insert(r.end(), fixedArea.begin(), fixedArea.end());
        std::vector<uint16_t> offsets;
        for (const Bytes* v : vars) {
            // Offsets count from the start of the row, including the column count. A Null column
            // adds no bytes and so shares the next one's offset: in T's second row, Name and Note
            // both start at 6 and the data ends at 18.
            offsets.push_back(static_cast<uint16_t>(r.size()));
            if (v) r.insert(r.end(), v->begin(), v->end());
        }
        a16(r, static_cast<uint16_t>(r.size()));  // end of data
        // Offsets are stored last column first, so column 0 lies next to the count of variable
        // columns. T's first row stores 38 (end), 16 (Note), 6 (Name), then 2.
        for (size_t i = offsets.size(); i-- > 0;) a16(r, offsets[i]);
        a16(r, static_cast<uint16_t>(vars.size()));
        // One bit for each column, rounded up to whole bytes; a set bit means the value is
        // present. A Yes/No column has no other storage, so its bit is the value itself.
        for (uint16_t i = 0; i < (n + 7) / 8; ++i) r.push_back(static_cast<uint8_t>(presentBits >> (8 * i)));
        return r;
    }

    static Bytes catalogRow(uint32_t id, uint32_t parent, const std::u16string& name, uint16_t type, uint32_t flags) {
        Bytes fixedArea;
        a32(fixedArea, id);
        a32(fixedArea, parent);
        a16(fixedArea, type);
        a32(fixedArea, flags);
        const Bytes n = utf16(name);
        return row(5, fixedArea, {&n}, 0x1F);
    }

    void catalogRows(uint8_t* p) const {
        // For a local table the id is the page of its definition, and the parent must be the
        // root's "Tables" row, 0x0F000001. The decoy comes first so that a reader going by name
        // alone would take the wrong container and find no tables in it.
        std::vector<Bytes> rows = {
            catalogRow(0x0F000009, 0x0F000002, u"Tables", 3, 0),  // a decoy outside the root
            catalogRow(0x0F000001, 0x0F000000, u"Tables", 3, 0),
            catalogRow(kCatalogDef, 0x0F000001, u"MSysObjects", 1, 0x80000000),
            catalogRow(kTableDef, 0x0F000001, u"T", 1, 0),
            catalogRow(0x80000010, 0x0F000001, u"Linked", 6, 0x00200000),
            catalogRow(0x80000011, 0x0F000001, u"Q1", 5, 0),
            catalogRow(kTableDef, 0x0F000002, u"NotInTables", 1, 0),
        };
        for (const auto& t : extraTables) rows.push_back(catalogRow(kTableDef, 0x0F000001, t, 1, 0));
        dataPage(p, kCatalogDef, rows);
    }

    static std::vector<Column> tableColumns() {
        using namespace jet::coltype;
        // Flag can share offset 0 with Id because it occupies no bytes in the fixed area. Name's
        // 100 bytes hold 50 UTF-16 units.
        return {{Long, u"Id", 0, 0, 0, 4, true},
                {Boolean, u"Flag", 1, 0, 0, 1, true},
                {Text, u"Name", 2, 0, 0, 100, false},
                {Memo, u"Note", 3, 1, 0, 0, false}};
    }
    void tableDefinition(uint8_t* p) const { definition(p, tableColumns(), 2, 1); }

    // A 12-byte head, followed by the data itself when it is inline. The form shares a word with
    // the length, so the length must fit in 24 bits. It counts stored bytes: "short" in UTF-16 is
    // 10, and compressed "single piece" is 2 + 12 = 14.
    static Bytes longValueDef(uint32_t length, uint8_t form, uint32_t pointer, const Bytes& inlineData = {}) {
        Bytes b;
        a32(b, length | (static_cast<uint32_t>(form) << 24));
        a32(b, pointer);
        a32(b, 0);
        b.insert(b.end(), inlineData.begin(), inlineData.end());
        return b;
    }

    static Bytes ascii(const char* s) { return Bytes(s, s + std::strlen(s)); }
    // The mark FF FE is followed by one byte for each character, so "moved" takes 7 bytes where
    // UTF-16 takes 10. Use it for ASCII text only.
    static Bytes compressed(const char* s) {
        Bytes b = {0xFF, 0xFE};
        const Bytes a = ascii(s);
        b.insert(b.end(), a.begin(), a.end());
        return b;
    }

    void tableRows(uint8_t* p) const {
        Bytes fixed1;
        a32(fixed1, 1);
        const Bytes name1 = utf16(u"alpha");
        const Bytes note1 = longValueDef(10, jet::kLongValueInline, 0, utf16(u"short"));
        Bytes fixed2;
        a32(fixed2, 2);
        const Bytes note2 =
            longValueDef(static_cast<uint32_t>(kMemoLength + 2), jet::kLongValueChain, (kLval << 8) | 0);
        Bytes fixed3;
        a32(fixed3, 3);
        const Bytes name3 = compressed("moved");
        const Bytes note3 = longValueDef(14, jet::kLongValueSingle, (kLval << 8) | 2);
        Bytes pointer;
        a32(pointer, (kTableData << 8) | 4);
        // Positions here are slot numbers. The pointer 0x604 in slot 2 names slot 4, and the
        // damage cases in JetReaderTest.cpp address slots 0 to 3, so reordering the rows breaks
        // both.
        std::vector<Row> rows = {
            {row(4, fixed1, {&name1, &note1}, 0b1111), 0},
            {row(4, fixed2, {nullptr, &note2}, 0b1001), 0},  // Name Null, Flag false
            {pointer, jet::kSlotPointer},
            {ascii("gone"), jet::kSlotDeleted},
            {row(4, fixed3, {&name3, &note3}, 0b1111), jet::kSlotMovedTarget},
        };
        dataPage(p, kTableDef, rows);
    }

    void lvalRows(uint8_t* p) const {
        // The chained memo, compressed: FF FE and 2,500 'm', in pieces of 2,000 and 502.
        Bytes all = {0xFF, 0xFE};
        all.insert(all.end(), kMemoLength, 'm');
        // Each piece of a chain begins with four bytes pointing to the next, here 0x701, and zero
        // ends the chain. These bytes are not part of the memo's length, so the two rows take
        // 2,004 and 506 bytes.
        Bytes piece1;
        a32(piece1, (kLval << 8) | 1);
        piece1.insert(piece1.end(), all.begin(), all.begin() + 2000);
        Bytes piece2;
        a32(piece2, 0);
        piece2.insert(piece2.end(), all.begin() + 2000, all.end());
        const Bytes single = compressed("single piece");
        // T's long-value pointers name these rows by position: the chain starts at row 0 and the
        // single value is row 2.
        std::vector<Bytes> rows = {piece1, piece2, single};
        dataPage(p, 0x4C41564C, rows);  // owner "LVAL"
    }
};

}  // namespace morvela::testing

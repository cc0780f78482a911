// SPDX-License-Identifier: MIT
#include "data/jet/index/IndexPage.h"

#include <algorithm>

#include "data/EngineError.h"
#include "data/io/Coding.h"

namespace morvela::jet::index {

namespace {

// Converts an index page between its stored bytes and a list of complete entries. parseIndexPage
// undoes the shared prefix, checks the page's own bookkeeping and throws on a mismatch;
// buildIndexPage writes the list back and returns nothing when it does not fit. Both rely on
// indexPageLayout for offsets and entryBytes for the form of an entry. The parsed image travels
// along in raw, so header bytes not modelled here survive a rebuild. Order is checked only when
// parsing, so whoever changes the entries must keep them sorted as compareEntries defines.
[[noreturn]] void damaged(uint32_t number, const std::string& what) {
    throw EngineError(err::Corrupt, "index page " + std::to_string(number) + " is damaged: " + what);
}

constexpr size_t kRowPointerSize = 4;
constexpr size_t kChildSize = 4;

uint32_t readBE(const uint8_t* p, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

void appendBE(std::vector<uint8_t>& out, uint32_t v, size_t n) {
    // Testing before decrementing lets the unsigned index reach 0 and stop without wrapping.
    for (size_t i = n; i-- > 0;) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The page number keeps only its low 24 bits: page 0x1234, row 5 is written 00 12 34 05 after the
// key, and a node adds 4 bytes for the child.
std::vector<uint8_t> entryBytes(const IndexEntry& e, bool node) {
    std::vector<uint8_t> out = e.key;
    appendBE(out, e.page, 3);
    out.push_back(e.row);
    if (node) appendBE(out, e.child, 4);
    return out;
}

}  // namespace

IndexPageLayout indexPageLayout(const JetFormat& f) {
    if (f.jet3()) return IndexPageLayout{8, 12, 16, 20, 21, 0x16, 0xF8};
    return IndexPageLayout{12, 16, 20, 24, 26, 0x1B, 0x1E0};
}

std::vector<uint8_t> IndexEntry::sortBytes() const {
    std::vector<uint8_t> out = key;
    appendBE(out, page, 3);
    out.push_back(row);
    return out;
}

// The row pointer decides between equal keys, so duplicates have a fixed order. The child page
// takes no part: entries differing only there compare equal.
int compareEntries(const IndexEntry& a, const IndexEntry& b) {
    const std::vector<uint8_t> x = a.sortBytes(), y = b.sortBytes();
    if (x == y) return 0;
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end()) ? -1 : 1;
}

IndexPage parseIndexPage(const JetFormat& f, const uint8_t* p, uint32_t number) {
    const IndexPageLayout L = indexPageLayout(f);
    IndexPage page;
    page.type = p[0];
    if (page.type != kPageIndexNode && page.type != kPageIndexLeaf)
        damaged(number, "it is not an index page (type " + hexByte(p[0]) + ")");
    page.raw.assign(p, p + f.pageSize);
    page.owner = readU32(p + 4);
    page.prev = readU32(p + L.prev);
    page.next = readU32(p + L.next);
    page.tail = readU32(p + L.tail);
    const size_t prefix = p[L.prefix];
    const bool node = page.type == kPageIndexNode;
    const size_t trailer = kRowPointerSize + (node ? kChildSize : 0);

    size_t start = L.first;
    size_t end = L.first;
    const size_t bits = (L.first - L.bitmap) * 8;
    // A set bit b, lowest bit first in each byte, means an entry ends b bytes after L.first.
    // Entries of 10 and 12 stored bytes set bits 10 and 22. The second condition stops at the
    // page's end if the bitmap reaches further.
    for (size_t b = 0; b < bits && L.first + b <= f.pageSize; ++b) {
        if (!(p[L.bitmap + b / 8] & (1u << (b % 8)))) continue;
        end = L.first + b;
        if (end <= start) damaged(number, "an entry ends before it starts");
        std::vector<uint8_t> bytes;
        if (page.entries.empty()) {
            bytes.assign(p + start, p + end);
            if (bytes.size() < prefix) damaged(number, "its first entry is shorter than the shared prefix");
        } else {
            // The first entry is stored whole and supplies the prefix for the others: with a
            // prefix of 3, 9 stored bytes make an entry of 12.
            const std::vector<uint8_t> firstKey = entryBytes(page.entries.front(), node);
            bytes.assign(firstKey.begin(), firstKey.begin() + static_cast<long>(prefix));
            bytes.insert(bytes.end(), p + start, p + end);
        }
        // Without this the key length below would wrap around.
        if (bytes.size() < trailer) damaged(number, "an entry is too short for its row pointer");
        IndexEntry e;
        const size_t keyLen = bytes.size() - trailer;
        e.key.assign(bytes.begin(), bytes.begin() + static_cast<long>(keyLen));
        e.page = readBE(bytes.data() + keyLen, 3);
        e.row = bytes[keyLen + 3];
        if (node) e.child = readBE(bytes.data() + keyLen + 4, 4);
        page.entries.push_back(std::move(e));
        start = end;
    }
    const size_t used = end - L.first;
    if (readU16(p + 2) != f.pageSize - L.first - used)
        damaged(number, "its free count " + std::to_string(readU16(p + 2)) + " does not match its entries");
    // Equal neighbours are refused as well, not just descending ones.
    for (size_t i = 1; i < page.entries.size(); ++i)
        if (compareEntries(page.entries[i - 1], page.entries[i]) >= 0) damaged(number, "its entries are out of order");
    return page;
}

// Three leaf entries with 10-byte keys take 3 * 14 = 42 bytes, or 30 with a prefix of 6. The
// prefix must not exceed the shortest key.
size_t storedSize(const JetFormat&, const std::vector<IndexEntry>& entries, bool node, size_t prefix) {
    size_t n = 0;
    for (size_t i = 0; i < entries.size(); ++i)
        n += entries[i].key.size() + kRowPointerSize + (node ? kChildSize : 0) - (i == 0 ? 0 : prefix);
    return n;
}

// Looks only at keys, so the prefix never reaches into a row pointer; a single entry yields its
// whole key length.
size_t sharedKeyPrefix(const std::vector<IndexEntry>& entries) {
    if (entries.empty()) return 0;
    size_t n = entries.front().key.size();
    for (const auto& e : entries) {
        n = std::min(n, e.key.size());
        size_t i = 0;
        while (i < n && e.key[i] == entries.front().key[i]) ++i;
        n = i;
    }
    return n;
}

std::optional<std::vector<uint8_t>> buildIndexPage(const JetFormat& f, const IndexPage& page) {
    const IndexPageLayout L = indexPageLayout(f);
    const bool node = page.type == kPageIndexNode;
    const size_t room = f.pageSize - L.first;
    size_t prefix = 0;
    // Entries are shortened only when they do not fit whole; the prefix must also fit its one-byte
    // field.
    if (storedSize(f, page.entries, node, 0) > room) {
        prefix = sharedKeyPrefix(page.entries);
        if (prefix > 0xFF || storedSize(f, page.entries, node, prefix) > room) return std::nullopt;
    }
    // The resize gives a page without an image a zeroed one of full size.
    std::vector<uint8_t> out = page.raw;
    out.resize(f.pageSize, 0);
    out[0] = page.type;
    out[1] = 0x01;
    writeU32(out.data() + 4, page.owner);
    writeU32(out.data() + L.prev, page.prev);
    writeU32(out.data() + L.next, page.next);
    writeU32(out.data() + L.tail, page.tail);
    out[L.prefix] = static_cast<uint8_t>(prefix);
    out[L.nodeMark] = node ? 0x01 : 0x00;
    // Clears old end bits and entry bytes, which would otherwise be read back as entries if the
    // page now holds less.
    std::fill(out.begin() + static_cast<long>(L.bitmap), out.end(), 0);
    size_t at = L.first;
    for (size_t i = 0; i < page.entries.size(); ++i) {
        const std::vector<uint8_t> bytes = entryBytes(page.entries[i], node);
        const size_t skip = i == 0 ? 0 : prefix;
        std::copy(bytes.begin() + static_cast<long>(skip), bytes.end(), out.begin() + static_cast<long>(at));
        at += bytes.size() - skip;
        // Marks where this entry ends, which is also where the next begins.
        const size_t b = at - L.first;
        if (b / 8 < L.first - L.bitmap)
            out[L.bitmap + b / 8] = static_cast<uint8_t>(out[L.bitmap + b / 8] | (1u << (b % 8)));
    }
    // This is the free count parseIndexPage compares with the entries.
    writeU16(out.data() + 2, static_cast<uint16_t>(f.pageSize - at));
    return out;
}

}  // namespace morvela::jet::index

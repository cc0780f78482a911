// SPDX-License-Identifier: MIT
// The code pages: the generated packed tables unpacked, once per page at first use,
// into flat tables that the decode and encode loops index directly (one load per
// character, no call). Reverse tables are built only when a page is first encoded to.
#include "data/text/CodePage.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "data/text/CodePageTables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvela::text {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr int kDefaultCodePage = 936;
constexpr uint16_t kSequentialRun = 0x8000;

// Eight bytes at once while they are all ASCII: most stored text is.
inline bool eightAscii(const unsigned char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return (w & 0x8080808080808080ull) == 0;
}

// Four UTF-16 units at once while they are all ASCII.
inline bool fourAscii(const char16_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return (w & 0xFF80FF80FF80FF80ull) == 0;
}

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Character to bytes: 0 where the page cannot hold the character, a value below
// 0x100 for a single byte, lead << 8 | trail otherwise. U+0000-U+007F are ASCII in
// every page and never looked up.
using EncodeTable = std::vector<uint16_t>;

class Page final : public CodePage {
public:
    explicit Page(const tables::PackedCodePage& packed) : packed_(packed) {
        for (int b = 0; b < 0x80; ++b) single_[b] = static_cast<char16_t>(b);
        for (int b = 0x80; b < 0x100; ++b) {
            const char16_t u = packed.high[b - 0x80];
            lead_[b] = packed.pairs != nullptr && u == 0;
            single_[b] = lead_[b] ? kReplacement : u;
        }
        if (packed.pairs != nullptr) unpackPairs();
    }

    int number() const override { return packed_.number; }

    void decode(std::string_view bytes, std::u16string& out) const override { decodeAt(bytes, out, out.size()); }
    void decodeReplacing(std::string_view bytes, std::u16string& out) const override { decodeAt(bytes, out, 0); }

    // Decodes bytes into out from unit base on; out ends after the last unit decoded.
    // out grows only where it is shorter than base plus one unit per byte, the most
    // the text can take.
    void decodeAt(std::string_view bytes, std::u16string& out, size_t base) const {
        if (out.size() < base + bytes.size()) out.resize(base + bytes.size());
        char16_t* d = out.data() + base;
        auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const auto* const end = p + bytes.size();
        if (pairs_.empty()) {
            // Single-byte: every byte is one character.
            for (size_t i = 0; i < bytes.size(); ++i) d[i] = single_[p[i]];
            out.resize(base + bytes.size());
            return;
        }
        const char16_t* const pairs = pairs_.data();
        const char16_t* const single = single_.data();
        while (p < end) {
            const unsigned b = *p;
            if (b < 0x80) {
#if defined(__SSE2__)
                // Sixteen bytes widened at once; only the leading ASCII run counts, the
                // units stored past it are overwritten next (d never runs ahead of p, so
                // all sixteen fit in out).
                if (end - p >= 16) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                    const __m128i zero = _mm_setzero_si128();
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(v, zero));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(v, zero));
                    const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
                    const int run = high == 0 ? 16 : std::countr_zero(high);
                    d += run;
                    p += run;
                    continue;
                }
#endif
                if (end - p >= 8 && eightAscii(p)) {
                    for (int i = 0; i < 8; ++i) d[i] = p[i];
                    d += 8;
                    p += 8;
                } else {
                    *d++ = static_cast<char16_t>(b);
                    ++p;
                }
                continue;
            }
            // Double-byte characters come in runs in Chinese text: the two bytes as one
            // little-endian word index the table, which is 0 for every word whose first
            // byte leads nothing (ASCII included), so one load decides each character.
            while (end - p >= 2) {
                uint16_t word;
                std::memcpy(&word, p, sizeof word);
                const char16_t u = pairs[word];
                if (u == 0) break;
                *d++ = u;
                p += 2;
            }
            if (p == end || *p < 0x80) continue;
            // A byte of its own, or a lead byte without a defined trail (decoded alone
            // as the replacement, and the next byte read on its own).
            *d++ = single[*p];
            ++p;
        }
        out.resize(static_cast<size_t>(d - out.data()));
    }

    bool isValid(std::string_view bytes) const override { return scan(bytes).valid; }

    struct ScanResult {
        bool valid = true;
        bool doubleByte = false;
    };

    ScanResult scan(std::string_view bytes) const {
        ScanResult r;
        auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const auto* const end = p + bytes.size();
        while (p < end) {
            const unsigned b = *p;
            if (b < 0x80) {
                ++p;
            } else if (!lead_[b]) {
                if (single_[b] == kReplacement) return {false, r.doubleByte};
                ++p;
            } else {
                if (p + 1 == end || pairs_[pairIndex(b, p[1])] == 0) return {false, r.doubleByte};
                r.doubleByte = true;
                p += 2;
            }
        }
        return r;
    }

    const EncodeTable& encodeTable() const {
        std::call_once(encodeOnce_, [this] { buildEncodeTable(); });
        return encode_;
    }

private:
    void unpackPairs() {
        pairs_.assign(0x10000, 0);
        const uint16_t* s = packed_.pairs;
        const uint16_t* const end = s + packed_.pairsSize;
        while (end - s >= 2) {
            const uint32_t code = s[0];
            const uint32_t n = s[1] & ~kSequentialRun;
            const bool sequential = (s[1] & kSequentialRun) != 0;
            s += 2;
            if (code + n > 0x10000 || (sequential ? end - s < 1 : end - s < static_cast<ptrdiff_t>(n))) break;
            for (uint32_t i = 0; i < n; ++i)
                pairs_[pairIndex((code + i) >> 8, (code + i) & 0xFF)] =
                    sequential ? static_cast<char16_t>(s[0] + i) : static_cast<char16_t>(s[i]);
            s += sequential ? 1 : n;
        }
        // Only lead bytes start a pair: decode relies on the other rows being empty.
        for (int b = 0; b < 0x100; ++b)
            if (!lead_[b])
                for (int trail = 0; trail < 0x100; ++trail) pairs_[pairIndex(b, trail)] = 0;
    }

    void buildEncodeTable() const {
        encode_.assign(0x10000, 0);
        // The lowest code wins where several decode to one character, unless the
        // generated table names the one Windows encodes to.
        for (int b = 0x80; b < 0x100; ++b)
            if (!lead_[b] && single_[b] != kReplacement && encode_[single_[b]] == 0)
                encode_[single_[b]] = static_cast<uint16_t>(b);
        for (uint32_t code = 0; code < pairs_.size(); ++code) {
            const char16_t u = pairs_[pairIndex(code >> 8, code & 0xFF)];
            if (u != 0 && encode_[u] == 0) encode_[u] = static_cast<uint16_t>(code);
        }
        for (size_t i = 0; i < packed_.preferredCount; ++i)
            encode_[packed_.preferred[2 * i]] = packed_.preferred[2 * i + 1];
        // ASCII is handled before any lookup.
        for (int c = 0; c < 0x80; ++c) encode_[c] = 0;
    }

    const tables::PackedCodePage& packed_;
    std::array<char16_t, 256> single_{};
    std::array<bool, 256> lead_{};
    // The character of a lead and a trail byte, at pairIndex(lead, trail); 0 where undefined.
    static size_t pairIndex(unsigned lead, unsigned trail) { return trail << 8 | lead; }
    std::vector<char16_t> pairs_;
    mutable std::once_flag encodeOnce_;
    mutable EncodeTable encode_;
};

struct Slot {
    std::once_flag once;
    std::unique_ptr<Page> page;
};

Slot* slots() {
    static const std::unique_ptr<Slot[]> all(new Slot[tables::kPackedCodePageCount]);
    return all.get();
}

const Page* findPage(int number) {
    for (size_t i = 0; i < tables::kPackedCodePageCount; ++i) {
        if (tables::kPackedCodePages[i].number != number) continue;
        Slot& slot = slots()[i];
        std::call_once(slot.once, [&] { slot.page = std::make_unique<Page>(tables::kPackedCodePages[i]); });
        return slot.page.get();
    }
    return nullptr;
}

const Page& pageOrDefault(int number) {
    const Page* p = findPage(number);
    return p != nullptr ? *p : *findPage(kDefaultCodePage);
}

const Page& cp936() {
    static const Page& page = *findPage(936);
    return page;
}

const uint16_t* cp936Encode() {
    static const uint16_t* const table = cp936().encodeTable().data();
    return table;
}

// Encodes text with table into out; stops at the first character the page cannot
// hold and returns false (bad receives its scalar value; a lone surrogate is itself).
bool encodeWith(const uint16_t* table, std::u16string_view text, std::string& out, char32_t* bad) {
    size_t used = out.size();
    out.resize(used + text.size() * 2);
    char* d = out.data() + used;
    const char16_t* const src = text.data();
    const size_t n = text.size();
    bool ok = true;
    size_t i = 0;
    while (i < n) {
        if (n - i >= 4 && fourAscii(src + i)) {
            d[0] = static_cast<char>(src[i]);
            d[1] = static_cast<char>(src[i + 1]);
            d[2] = static_cast<char>(src[i + 2]);
            d[3] = static_cast<char>(src[i + 3]);
            d += 4;
            i += 4;
            continue;
        }
        const char16_t c = src[i];
        if (c < 0x80) {
            *d++ = static_cast<char>(c);
            ++i;
            continue;
        }
        const uint16_t code = isHighSurrogate(c) || isLowSurrogate(c) ? 0 : table[c];
        if (code == 0) {
            if (bad != nullptr) {
                *bad = c;
                if (isHighSurrogate(c) && i + 1 < n && isLowSurrogate(src[i + 1]))
                    *bad = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            }
            ok = false;
            break;
        }
        if (code >= 0x100) *d++ = static_cast<char>(code >> 8);
        *d++ = static_cast<char>(code & 0xFF);
        ++i;
    }
    out.resize(static_cast<size_t>(d - out.data()));
    return ok;
}

}  // namespace

const CodePage* CodePage::get(int number) { return findPage(number); }

std::u16string decode(int codePage, std::string_view bytes) {
    std::u16string s;
    pageOrDefault(codePage).decode(bytes, s);
    return s;
}

bool looksLikeGbk(std::string_view bytes) {
    const auto r = cp936().scan(bytes);
    return r.valid && r.doubleByte;
}

const uint16_t* cp936EncodeTable() { return cp936Encode(); }

bool encodeStrict(int codePage, std::u16string_view text, std::string& out, char32_t* unrepresentable) {
    return encodeWith(pageOrDefault(codePage).encodeTable().data(), text, out, unrepresentable);
}

}  // namespace morvela::text

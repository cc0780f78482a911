// SPDX-License-Identifier: MIT
// The document's encoding loops. Most cell text is ASCII without markup: it goes
// through sixteen bytes (eight UTF-16 units) at a time; everything else is one table
// load per character.
#include "export/Encode936.h"

#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "data/jet/ColumnValue.h"
#include "data/text/CodePage.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvela::exporting::encode936 {

namespace {

// The entity of an ASCII character that markup gives a meaning, or nullptr.
constexpr std::array<const char*, 128> kEntities = [] {
    std::array<const char*, 128> e{};
    e['&'] = "&amp;";
    e['<'] = "&lt;";
    e['>'] = "&gt;";
    e['"'] = "&quot;";
    e['\''] = "&#39;";
    return e;
}();

[[gnu::always_inline]] inline char* ascii(char16_t c, bool escape, char* d) {
    const char* entity = escape ? kEntities[c] : nullptr;
    if (entity == nullptr) {
        *d++ = static_cast<char>(c);
        return d;
    }
    const size_t len = std::strlen(entity);
    std::memcpy(d, entity, len);
    return d + len;
}

// Whether the table's code for a character is bytes a browser reads back: not 0 (no
// code), and not the single byte 0xFF, which Windows gives U+F8F5 for a stray byte
// but which starts no character in GBK (a browser shows U+FFFD).
[[gnu::always_inline]] inline bool inDocument(uint16_t code) { return code != 0 && code != 0xFF; }

// The bytes of a character found in the table (inDocument).
[[gnu::always_inline]] inline char* tableBytes(uint16_t code, char* d) {
    if (code >= 0x100) *d++ = static_cast<char>(code >> 8);
    *d++ = static_cast<char>(code & 0xFF);
    return d;
}

bool isHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

#if defined(__SSE2__)
// Bit 2i (and 2i + 1) of the result are set for each 16-bit lane i that holds markup.
[[gnu::always_inline]] inline unsigned markupLanes16(__m128i v) {
    const __m128i m = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('&')), _mm_cmpeq_epi16(v, _mm_set1_epi16('<'))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('>')), _mm_cmpeq_epi16(v, _mm_set1_epi16('"'))),
                     _mm_cmpeq_epi16(v, _mm_set1_epi16('\''))));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}

[[gnu::always_inline]] inline unsigned markupLanes8(__m128i v) {
    const __m128i m = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\''))));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}

// How many of the sixteen bytes at p, from the first on, are plain ASCII (no markup
// when escaping); they are copied to d, and so are the rest (d has room for them).
[[gnu::always_inline]] inline unsigned plainBytes16(const uint8_t* p, bool escape, char* d) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (escape) stop |= markupLanes8(v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    return stop == 0 ? 16u : static_cast<unsigned>(std::countr_zero(stop));
}
#endif

// Sixteen plain ASCII bytes at a time from p[i] on while there are sixteen left; true
// when a whole block passed, false where the byte at i needs a look of its own.
[[gnu::always_inline]] inline bool asciiBlock(const uint8_t* p, size_t n, size_t& i, bool escape, char*& d) {
#if defined(__SSE2__)
    if (n - i >= 16) {
        const unsigned run = plainBytes16(p + i, escape, d);
        d += run;
        i += run;
        return run == 16;
    }
#endif
    return false;
}

// Which byte sequences of 936 come back as themselves through decoding and encoding:
// pairs by their two bytes as a little-endian word, single bytes by value.
class PassTable {
public:
    PassTable() {
        const text::CodePage* cp = text::CodePage::get(936);
        const uint16_t* table = text::cp936EncodeTable();
        std::u16string u;
        for (unsigned b = 0x80; b < 0x100; ++b) {
            const char one[1] = {static_cast<char>(b)};
            u.clear();
            cp->decode({one, 1}, u);
            single_[b] = u.size() == 1 && u[0] >= 0x80 && table[u[0]] == b && inDocument(static_cast<uint16_t>(b));
            for (unsigned t = 0; t < 0x100; ++t) {
                const char two[2] = {static_cast<char>(b), static_cast<char>(t)};
                u.clear();
                cp->decode({two, 2}, u);
                const unsigned word = b | t << 8;
                if (u.size() == 1 && u[0] >= 0x80 && table[u[0]] == (b << 8 | t))
                    pair_[word >> 6] |= uint64_t{1} << (word & 63);
            }
        }
    }
    bool pair(uint16_t word) const { return (pair_[word >> 6] >> (word & 63) & 1) != 0; }
    bool single(uint8_t b) const { return single_[b]; }

private:
    // One bit a pair: 8 KB, which stays in the first-level cache through a run of Chinese text.
    std::array<uint64_t, 65536 / 64> pair_{};
    std::array<bool, 256> single_{};
};

const PassTable& passTable() {
    static const PassTable table;
    return table;
}

// A reference from &#128; to &#159; reads as the Windows-1252 character of that byte
// (&#128; is the euro sign), except for the five bytes 1252 leaves undefined: a C1
// control that 936 lacks has no reference that gives it back, and is shown as the
// character that stands for one that cannot be shown rather than as another one.
constexpr bool readsAsAnother(char32_t scalar) {
    return scalar >= 0x80 && scalar <= 0x9F && scalar != 0x81 && scalar != 0x8D && scalar != 0x8F &&
           scalar != 0x90 && scalar != 0x9D;
}

char* referenceFor(char* d, char32_t scalar) {
    return writeCharacterReference(d, readsAsAnother(scalar) ? char32_t{0xFFFD} : scalar);
}

}  // namespace

char* writeCharacterReference(char* d, char32_t scalar) {
    char digits[8];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + scalar % 10);
        scalar /= 10;
    } while (scalar != 0);
    *d++ = '&';
    *d++ = '#';
    while (n > 0) *d++ = digits[--n];
    *d++ = ';';
    return d;
}

char* fromUtf16Le(const void* src, size_t n, bool escape, char* d) {
    const auto* p = static_cast<const uint8_t*>(src);
    const uint16_t* const table = text::cp936EncodeTable();
    const auto unitAt = [p](size_t i) {
        char16_t u;
        std::memcpy(&u, p + 2 * i, sizeof u);
        return u;
    };
    size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        if (n - i >= 8) {
            // Eight units: the leading ASCII run is packed to bytes. All eight are
            // stored; d has room, and what lies past the run is overwritten next.
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
            const __m128i high = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80)));
            unsigned stop = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128()))) &
                            0xFFFFu;
            if (escape) stop |= markupLanes16(v);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(v, v));
            const unsigned run = stop == 0 ? 8u : static_cast<unsigned>(std::countr_zero(stop)) / 2;
            d += run;
            i += run;
            if (run == 8) continue;
        }
#endif
        // One unit at a time from the one that stopped the wide loop, and on through a
        // run of Chinese text, which the wide loop would only try and give up on.
        do {
            const char16_t c = unitAt(i++);
            if (c < 0x80) {
                d = ascii(c, escape, d);
                continue;
            }
            if (const uint16_t code = table[c]; inDocument(code)) {
                d = tableBytes(code, d);
                continue;
            }
            char32_t scalar = 0xFFFD;
            if (isHigh(c) && i < n && isLow(unitAt(i))) {
                scalar = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (unitAt(i) - 0xDC00);
                ++i;
            } else if (!isHigh(c) && !isLow(c)) {
                scalar = c;
            }
            d = referenceFor(d, scalar);
        } while (i < n && unitAt(i) >= 0x80);
    }
    return d;
}

char* fromJet4Compressed(const uint8_t* p, size_t n, bool escape, char* d) {
    const bool whole = jet::walkCompressedText(
        p, n,
        [&](const uint8_t* run, size_t count) {
            d = fromLatin1(run, count, escape, d);
            return true;
        },
        [&](const uint8_t* run, size_t units) {
            // A pair split by a switch would be one character decoded: not encoded here.
            if (units > 0 && isHigh(static_cast<char16_t>(run[2 * units - 2] | run[2 * units - 1] << 8))) return false;
            d = fromUtf16Le(run, units, escape, d);
            return true;
        });
    return whole ? d : nullptr;
}

char* fromLatin1(const uint8_t* p, size_t n, bool escape, char* d) {
    const uint16_t* const table = text::cp936EncodeTable();
    size_t i = 0;
    while (i < n) {
        if (asciiBlock(p, n, i, escape, d)) continue;
        const uint8_t c = p[i++];
        if (c < 0x80) {
            d = ascii(c, escape, d);
        } else if (const uint16_t code = table[c]; inDocument(code)) {
            d = tableBytes(code, d);
        } else {
            d = referenceFor(d, c);
        }
    }
    return d;
}

char* copy936(const uint8_t* p, size_t n, bool escape, char* d) {
    const PassTable& pass = passTable();
    size_t i = 0;
    while (i < n) {
        if (asciiBlock(p, n, i, escape, d)) continue;
        const uint8_t c = p[i];
        if (c < 0x80) {
            d = ascii(c, escape, d);
            ++i;
            continue;
        }
        // On through the run of non-ASCII bytes, which the wide loop would only try and
        // give up on. A trail byte is never markup (they start at 0x40), so a pair is
        // copied whole; the run is copied once checked.
        size_t j = i;
        do {
            if (j + 1 < n && pass.pair(static_cast<uint16_t>(p[j] | p[j + 1] << 8))) {
                j += 2;
            } else if (pass.single(p[j])) {
                ++j;
            } else {
                return nullptr;
            }
        } while (j < n && p[j] >= 0x80);
        std::memcpy(d, p + i, j - i);
        d += j - i;
        i = j;
    }
    return d;
}

char* utf8FromUtf16Le(const void* src, size_t n, bool escape, char* d) {
    const auto* p = static_cast<const uint8_t*>(src);
    const auto unitAt = [p](size_t i) {
        char16_t u;
        std::memcpy(&u, p + 2 * i, sizeof u);
        return u;
    };
    for (size_t i = 0; i < n;) {
        const char16_t c = unitAt(i++);
        char32_t scalar = c;
        if (c < 0x80) {
            d = ascii(c, escape, d);
            continue;
        }
        if (isHigh(c) && i < n && isLow(unitAt(i))) {
            scalar = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (unitAt(i++) - 0xDC00);
        } else if (isHigh(c) || isLow(c)) {
            scalar = 0xFFFD;
        }
        if (scalar < 0x800) {
            *d++ = static_cast<char>(0xC0 | scalar >> 6);
        } else if (scalar < 0x10000) {
            *d++ = static_cast<char>(0xE0 | scalar >> 12);
            *d++ = static_cast<char>(0x80 | (scalar >> 6 & 0x3F));
        } else {
            *d++ = static_cast<char>(0xF0 | scalar >> 18);
            *d++ = static_cast<char>(0x80 | (scalar >> 12 & 0x3F));
            *d++ = static_cast<char>(0x80 | (scalar >> 6 & 0x3F));
        }
        *d++ = static_cast<char>(0x80 | (scalar & 0x3F));
    }
    return d;
}

}  // namespace morvela::exporting::encode936

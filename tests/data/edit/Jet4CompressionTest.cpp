// SPDX-License-Identifier: MIT
// Jet 4's compressed text as the writer makes it reads back as typed, is shorter than
// the plain form whenever it is used, and is not used where a unit could not be written
// in it (a low byte of 0x00 reads as a mode switch). Like Access's own, the compressed form
// holds no 0x00 byte but its switches, so a reader that takes every 0x00 byte as a switch
// reads the same text.
#include <gtest/gtest.h>

#include "data/jet/ColumnValue.h"
#include "data/jet/LongValueWrite.h"

using namespace morvela;
using namespace morvela::jet;

namespace {

// The compressed form read by splitting it at every 0x00 byte, whatever the mode.
std::u16string splitAtEveryZero(const std::vector<uint8_t>& b) {
    std::u16string out;
    bool single = true;
    size_t start = 2;
    for (size_t i = 2; i <= b.size(); ++i) {
        if (i < b.size() && b[i] != 0x00) continue;
        if (single) {
            for (size_t k = start; k < i; ++k) out += static_cast<char16_t>(b[k]);
        } else {
            for (size_t k = start; k + 1 < i; k += 2) out += static_cast<char16_t>(b[k] | (b[k + 1] << 8));
            if ((i - start) % 2 != 0) out += u'\uFFFD';  // a unit cut in two
        }
        single = !single;
        start = i + 1;
    }
    return out;
}

}  // namespace

TEST(Jet4Compression, WrittenTextReadsBackAsTyped) {
    struct Case {
        std::u16string text;
        bool compressed;
    };
    const Case cases[] = {
        {u"plain ASCII text", true},
        {u"Grüße, ÿ", true},  // U+00FF is the last single-byte character
        {u"汉字在前 then ASCII text", true},
        {u"ASCII text, then 中文结尾", true},
        {u"ab中cd文ef", false},                  // short runs: no shorter than plain
        {u"one 中 two 文 three 字 four", true},  // single-byte runs around 2-byte units
        {u"标题a内容b结束, then a longer ASCII tail", true},  // runs of one: a switch each side
        {u"\u0101\u0102 and more ASCII after them", true},
        {u"\u0100 (00 01) and more ASCII after it", false},
        {u"low byte zero: \u4e00 is 00 4E", false},    // cannot be written compressed
        {u"emoji \U0001F601 outside the BMP", true},   // D83D DE01
        {u"emoji \U0001F600 outside the BMP", false},  // D83D DE00
        {std::u16string(u"nul\0inside", 10), false},
        {u"中文", false},
        {u"", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        const auto packed = compressJet4Text(c.text);
        EXPECT_EQ(packed.has_value(), c.compressed);
        if (!packed) continue;
        EXPECT_LT(packed->size(), 2 * c.text.size());
        std::u16string back;
        decodeJet4Text(packed->data(), packed->size(), back);
        EXPECT_EQ(back, c.text);
        EXPECT_EQ(splitAtEveryZero(*packed), c.text);
    }
}

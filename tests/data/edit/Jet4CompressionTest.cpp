// SPDX-License-Identifier: MIT
// Jet 4's compressed text as the writer makes it reads back as typed, is shorter than
// the plain form whenever it is used, and is not used where a unit could not be written
// in it (a low byte of 0x00 reads as a mode switch).
#include <gtest/gtest.h>

#include "data/jet/ColumnValue.h"
#include "data/jet/LongValueWrite.h"

using namespace morvela;
using namespace morvela::jet;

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
    }
}

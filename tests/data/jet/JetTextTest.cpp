// SPDX-License-Identifier: MIT
// Jet 4 text in its plain and compressed forms, byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/jet/ColumnValue.h"

namespace morvela::jet {
namespace {

struct TextCase {
    const char* name;
    std::vector<uint8_t> bytes;
    std::u16string text;
};

TEST(JetText, DecodesPlainAndCompressedForms) {
    const std::vector<TextCase> cases = {
        {"empty (a memo of no bytes has no storage either)", {}, u""},
        {"plain", {0x41, 0x00, 0xE1, 0x4F}, u"A信"},
        {"plain, odd byte dropped", {0x41, 0x00, 0x42}, u"A"},
        {"plain surrogate pair", {0x3D, 0xD8, 0x00, 0xDE}, u"\U0001F600"},
        {"compressed", {0xFF, 0xFE, 0x61, 0x62, 0xE9}, u"ab\u00E9"},
        {"compressed, empty", {0xFF, 0xFE}, u""},
        // 信息|co: switch to units for two characters, back to single bytes.
        {"mixed modes", {0xFF, 0xFE, 0x00, 0xE1, 0x4F, 0x6F, 0x60, 0x00, 0x7C, 0x63, 0x6F}, u"信息|co"},
        {"ends in unit mode", {0xFF, 0xFE, 0x78, 0x00, 0xE1, 0x4F}, u"x信"},
        {"half a unit at the end", {0xFF, 0xFE, 0x00, 0xE1, 0x4F, 0x6F}, u"信"},
        {"switch byte last", {0xFF, 0xFE, 0x61, 0x00}, u"a"},
        {"two switches in a row", {0xFF, 0xFE, 0x61, 0x00, 0x00, 0x62}, u"ab"},
    };
    for (const auto& c : cases) {
        std::u16string out = u"keep:";
        decodeJet4Text(c.bytes.data(), c.bytes.size(), out);
        EXPECT_EQ(out, u"keep:" + c.text) << c.name;
    }
}

}  // namespace
}  // namespace morvela::jet

// SPDX-License-Identifier: MIT
// The document's encoding loops: references for what 936 cannot hold, escaping, the
// wide ASCII loops at every offset, and bytes already in 936 copied exactly as
// decoding and encoding them would give.
#include <gtest/gtest.h>

#include <string>

#include "data/jet/ColumnValue.h"
#include "data/text/CodePage.h"
#include "export/Encode936.h"

using namespace morvela;
namespace encode936 = morvela::exporting::encode936;

namespace {

std::string fromHex(const char* hex) {
    std::string out;
    for (const char* p = hex; p[0] && p[1]; p += 2) out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    return out;
}

std::string utf16(std::u16string_view text, bool escape) {
    std::string out(text.size() * encode936::kMaxBytesPerUnit + 16, '\0');
    out.resize(static_cast<size_t>(encode936::fromUtf16Le(text.data(), text.size(), escape, out.data()) - out.data()));
    return out;
}

std::string latin1(std::string_view bytes, bool escape) {
    std::string out(bytes.size() * encode936::kMaxBytesPerUnit + 16, '\0');
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    out.resize(static_cast<size_t>(encode936::fromLatin1(p, bytes.size(), escape, out.data()) - out.data()));
    return out;
}

// copy936, or what decoding and encoding give where it declines.
std::string copied(std::string_view bytes, bool& declined) {
    std::string out(bytes.size() * encode936::kMaxBytesPerUnit + 16, '\0');
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    char* end = encode936::copy936(p, bytes.size(), true, out.data());
    declined = end == nullptr;
    if (declined) return {};
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

std::string decodedThenEncoded(std::string_view bytes) {
    std::u16string text;
    text::CodePage::get(936)->decode(bytes, text);
    return utf16(text, true);
}

}  // namespace

TEST(Encode936, ReferencesForWhat936CannotHold) {
    const std::pair<std::u16string, std::string> cases[] = {
        {u"abc中文", "abc" + fromHex("d6d0cec4")},
        {u"\u20ac", fromHex("80")},
        {u"\ue000\ue864", fromHex("aaa1fea0")},
        {u"😀", "&#128512;"},                         // a surrogate pair gives one reference
        {u"a\u00e9b", "a" + fromHex("a8a6") + "b"},  // é is in GBK
        {u"\u0e01", "&#3585;"},                      // Thai is not
        {u"\ue865\uffff", "&#59493;&#65535;"},
        {u"\U0010FFFF", "&#1114111;"},
        {std::u16string(1, u'\xd83d') + u"x", "&#65533;x"},  // lone surrogates
        {u"x" + std::u16string(1, u'\xdc00'), "x&#65533;"},
        {std::u16string(3, u'\0'), std::string(3, '\0')},
        {u"a\uf8f5b", "a&#63733;b"},  // Windows' stand-in for a stray 0xFF, no GBK byte
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(utf16(text, false), bytes);
    // A C1 control: &#128; to &#159; read as Windows-1252 characters (the euro sign,
    // curly quotes), so those that do are U+FFFD; the five bytes 1252 leaves undefined
    // come back as themselves. The same from single bytes.
    std::string c1;
    for (char32_t c = 0x80; c <= 0x9F; ++c)
        c1 += c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D ? "&#" + std::to_string(c) + ";"
                                                                           : std::string("&#65533;");
    std::u16string controls;
    std::string controlBytes;
    for (char16_t c = 0x80; c <= 0x9F; ++c) {
        controls += c;
        controlBytes += static_cast<char>(c);
    }
    EXPECT_EQ(utf16(controls, true), c1);
    EXPECT_EQ(latin1(controlBytes, true), c1);
    // 中 D6 D0, the euro sign 0x80 as Windows has it, the emoji as one reference.
    EXPECT_EQ(utf16(u"中<&>\"'€\U0001F600x\r\n", true), "\xD6\xD0&lt;&amp;&gt;&quot;&#39;\x80&#128512;x\r\n");
    EXPECT_EQ(utf16(u"<b>", false), "<b>");
}

TEST(Encode936, TheWideLoopsStopAtEveryKindOfCharacterAtEveryOffset) {
    // Markup, a Chinese character and a pair placed at each offset of 40 ASCII units,
    // against the same text encoded one unit at a time.
    const std::u16string specials[] = {u"<", u"'", u"中", u"é", u"😀", u"\x80"};
    for (const auto& special : specials) {
        for (size_t at = 0; at <= 40; ++at) {
            std::u16string text(40, u'a');
            text.insert(at, special);
            std::string expected;
            for (size_t i = 0; i < text.size(); ++i) {
                const size_t n = i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF ? 2 : 1;
                expected += utf16(std::u16string_view(text).substr(i, n), true);
                i += n - 1;
            }
            ASSERT_EQ(utf16(text, true), expected) << at;
            if (special[0] < 0x100) {
                std::string bytes(text.begin(), text.end());
                ASSERT_EQ(latin1(bytes, true), expected) << at;
            }
        }
    }
}

TEST(Encode936, BytesIn936AreCopiedAsDecodingAndEncodingGiveThem) {
    // Every pair of bytes, alone and between ASCII: copied or declined, never different.
    size_t declinedCount = 0;
    for (unsigned lead = 0; lead < 0x100; ++lead) {
        for (unsigned trail = 0; trail < 0x100; ++trail) {
            const std::string two = {static_cast<char>(lead), static_cast<char>(trail)};
            for (const std::string& bytes : {two, "abcdefghijklmnopq" + two + "<z", two.substr(0, 1)}) {
                bool declined = false;
                const std::string out = copied(bytes, declined);
                if (declined) {
                    ++declinedCount;
                    continue;
                }
                ASSERT_EQ(out, decodedThenEncoded(bytes)) << std::hex << lead << " " << trail;
            }
        }
    }
    // GBK text and markup come through; undefined bytes and a lead cut off are declined.
    bool declined = true;
    EXPECT_EQ(copied("\xD6\xD0\xCE\xC4 & \x80", declined), "\xD6\xD0\xCE\xC4 &amp; \x80");
    EXPECT_FALSE(declined);
    for (const char* bad : {"ab\xD6", "\xD6\x7F", "ab\xFF"}) {
        copied(bad, declined);
        EXPECT_TRUE(declined) << bad;
    }
    EXPECT_GT(declinedCount, 0u);
}

TEST(Encode936, RunsOfNonAsciiBytesAreCopiedAsDecodingAndEncodingGiveThem) {
    // Runs of pairs, pairs with a trail below 0x80, single bytes and markup mixed at
    // random (the same sequence every time), against decoding and encoding them.
    const char* pieces[] = {"\xD6\xD0", "\xCE\xC4", "\x81\x40", "\xA1\x7E", "\x80", "a", "<", "&", "\xFE\xFE", "\xFF"};
    uint32_t state = 12345;
    size_t copiedCount = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        const int length = round % 40;
        for (int i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            bytes += pieces[(state >> 16) % std::size(pieces)];
        }
        bool declined = false;
        const std::string out = copied(bytes, declined);
        if (declined) continue;
        ++copiedCount;
        ASSERT_EQ(out, decodedThenEncoded(bytes)) << round;
    }
    EXPECT_GT(copiedCount, 100u);
}

TEST(Encode936, Jet4CompressedTextAsTheReaderDecodesIt) {
    // Single-byte runs, 2-byte runs after a 0x00 switch, empty runs, half a unit at
    // the end; a pair split across runs is left to the decoder.
    const std::string cases[] = {
        std::string("\xFF\xFE" "abc<", 6),
        std::string("\xFF\xFE" "ab\0\x2D\x4E\x87\x65\0cd", 12),    // ab 中文 cd
        std::string("\xFF\xFE" "\0\x2D\x4E\0\0\x87\x65", 9),        // an empty single-byte run between
        std::string("\xFF\xFE" "x\0\x2D\x4E\x41", 7),               // half a unit at the end
        std::string("\xFF\xFE" "\xE9\xFF&", 5),                     // Latin-1 beyond ASCII
        std::string("\xFF\xFE", 2),
    };
    for (const std::string& c : cases) {
        const auto* p = reinterpret_cast<const uint8_t*>(c.data());
        std::u16string decoded;
        jet::decodeJet4Text(p, c.size(), decoded);
        std::string out(c.size() * encode936::kMaxBytesPerUnit + 16, '\0');
        char* end = encode936::fromJet4Compressed(p, c.size(), true, out.data());
        ASSERT_NE(end, nullptr);
        out.resize(static_cast<size_t>(end - out.data()));
        EXPECT_EQ(out, utf16(decoded, true));
    }
    const std::string split("\xFF\xFE" "\0\x3D\xD8\0\0\x00\xDE", 9);  // U+1F600 across an empty run
    std::string out(100, '\0');
    EXPECT_EQ(encode936::fromJet4Compressed(reinterpret_cast<const uint8_t*>(split.data()), split.size(), true,
                                            out.data()),
              nullptr);
}

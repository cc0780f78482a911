// SPDX-License-Identifier: MIT
// Code pages: decoding as Windows' MultiByteToWideChar does (undefined bytes, split
// and invalid double-byte sequences, the private-use areas), the 936 encoder and its
// references, and strict encoding for writing values back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "data/text/CodePage.h"
#include "tests/common/Fixtures.h"

using namespace morvela::text;

namespace {

std::string hex(std::string_view h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    return out;
}

std::string toHex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::u16string decodeWith(int page, std::string_view bytes) {
    const CodePage* cp = CodePage::get(page);
    EXPECT_NE(cp, nullptr) << page;
    std::u16string out;
    if (cp != nullptr) cp->decode(bytes, out);
    return out;
}

struct DecodeCase {
    int page;
    const char* bytes;  // hex
    std::u16string text;
    bool valid;
};

}  // namespace

TEST(CodePageDecode, TableOfCases) {
    const DecodeCase cases[] = {
        // 936: ASCII, GB2312, GBK extensions, the euro sign, the single 0xFF.
        {936, "41d6d0cec4", u"A中文", true},
        {936, "8140", u"\u4e02", true},
        {936, "80", u"\u20ac", true},
        {936, "ff", u"\uf8f5", true},
        {936, "a1a4a1aa", u"\u00b7\u2014", true},
        // User-defined areas, first and last codes.
        {936, "aaa1affe", u"\ue000\ue233", true},
        {936, "f8a1fefe", u"\ue234\ue4c5", true},
        {936, "a140a7a0", u"\ue4c6\ue765", true},
        {936, "a16d", u"\ue4f3", true},  // as in fox26-infused/dbase_f5.dbf
        // Codes GBK leaves unassigned: private use from U+E766, in code order.
        {936, "a2aba2e3fea0", u"\ue766\ue76c\ue864", true},
        // A lead byte cut off at the end, with an invalid trail (the trail is then
        // read on its own), and before a control byte.
        {936, "41d6", u"A\ufffd", false},
        {936, "d6d0d6", u"中\ufffd", false},
        {936, "d63041", u"\ufffd0A", false},
        {936, "817f", u"\ufffd\u007f", false},
        {936, "d6d6d0", u"种\ufffd", false},
        // 1252 and the undefined bytes Windows passes through as C1 controls.
        {1252, "80e9ff", u"\u20ac\u00e9\u00ff", true},
        {1252, "818d8f909d", u"\u0081\u008d\u008f\u0090\u009d", true},
        {1250, "8a9ea5b9", u"\u0160\u017e\u0104\u0105", true},
        {1250, "8183889098", u"\u0081\u0083\u0088\u0090\u0098", true},
        {1251, "c0ffa8b8", u"\u0410\u044f\u0401\u0451", true},
        {1251, "98", u"\u0098", true},
        {1253, "c1e1aad2ff", u"\u0391\u03b1\uf8f9\uf8fa\uf8fb", true},
        {1254, "d0fddefe", u"\u011e\u0131\u015e\u015f", true},
        {1255, "e0faca", u"\u05d0\u05ea\u05ba", true},
        {1256, "c7ed81", u"\u0627\u064a\u067e", true},
        {1257, "c0e0a1", u"\u0104\u0105\uf8fc", true},
        {1258, "c3e3d0f0de", u"\u0102\u0103\u0110\u0111\u0303", true},
        {874, "a1fbdb81", u"\u0e01\u0e5b\uf8c1\u0081", true},
        // DOS code pages: every byte is a character.
        {437, "80e1b0ff", u"\u00c7\u00df\u2591\u00a0", true},
        {850, "9bd5", u"\u00f8\u0131", true},
        {852, "a5d8", u"\u0105\u011b", true},
        {866, "809fe0ef", u"\u0410\u042f\u0440\u044f", true},
        {737, "80", u"\u0391", true},
        {857, "d5", u"\ufffd", false},
        {10000, "8a", u"\u00e4", true},
        // 932: half-width katakana, the Windows extras, NEC and IBM extensions, user area.
        {932, "b1814082a0", u"\uff71\u3000\u3042", true},
        {932, "80a0fdff", u"\u0080\uf8f0\uf8f1\uf8f3", true},
        {932, "8754ed40fa5c", u"\u2160\u7e8a\u7e8a", true},
        {932, "f040", u"\ue000", true},
        {932, "85", u"\ufffd", false},
        // 949: KS X 1001, Unified Hangul Code extensions, user-defined rows.
        {949, "b0a1c8fe", u"\uac00\ud79d", true},
        {949, "8141", u"\uac02", true},
        {949, "c9a1fefe", u"\ue000\ue0bb", true},
        {949, "80ff", u"\u0080\uf8f7", true},
        // 950: Big5, the Windows additions, end-user-defined areas.
        {950, "a440a451", u"\u4e00\u5341", true},
        {950, "fa40fefe8e40", u"\ue000\ue310\ue311", true},
        {950, "8140", u"\ueeb8", true},
        {950, "80ff", u"\u0080\uf8f8", true},
        {950, "a17f", u"\ufffd\u007f", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.page) + " " + c.bytes);
        const std::string bytes = hex(c.bytes);
        EXPECT_EQ(decodeWith(c.page, bytes), c.text);
        const CodePage* cp = CodePage::get(c.page);
        ASSERT_NE(cp, nullptr);
        EXPECT_EQ(cp->isValid(bytes), c.valid);
        EXPECT_EQ(cp->number(), c.page);
    }
}

TEST(CodePageDecode, AppendsAndHandlesLongAsciiRuns) {
    // The eight-byte ASCII path must stop exactly at the first non-ASCII byte.
    std::string bytes(37, 'x');
    bytes += hex("d6d0");
    bytes += std::string(9, 'y');
    bytes += hex("d6");
    std::u16string out = u"pre";
    CodePage::get(936)->decode(bytes, out);
    EXPECT_EQ(out, u"pre" + std::u16string(37, u'x') + u"中" + std::u16string(9, u'y') + u"\ufffd");
    out.clear();
    CodePage::get(936)->decode({}, out);
    EXPECT_TRUE(out.empty());
}

TEST(CodePageDecode, ReplacingOverwritesWhateverTheBufferHeld) {
    // A buffer reused record after record: longer, shorter and empty texts in turn, in
    // a double-byte page and a single-byte one, never show units of the text before.
    for (const int page : {936, 1252}) {
        std::u16string out;
        for (const std::string& bytes : {std::string(40, 'a') + hex("d6d0"), hex("d6d0") + "b", std::string(),
                                         std::string(20, 'c') + hex("d6")}) {
            CodePage::get(page)->decodeReplacing(bytes, out);
            std::u16string fresh;
            CodePage::get(page)->decode(bytes, fresh);
            EXPECT_EQ(out, fresh) << "page " << page;
        }
    }
}

TEST(CodePageDecode, UnknownNumbersFallBackTo936) {
    EXPECT_EQ(CodePage::get(0), nullptr);
    EXPECT_EQ(CodePage::get(65001), nullptr);
    EXPECT_EQ(CodePage::get(895), nullptr);
    EXPECT_EQ(decode(0, hex("d6d0cec4")), u"中文");
    EXPECT_EQ(decode(12345, hex("80")), u"\u20ac");
    EXPECT_EQ(decode(1252, hex("d6d0")), u"\u00d6\u00d0");
}

TEST(CodePageDecode, EveryKnownPageDecodesEveryPairWithoutOverrun) {
    // Every byte pair in each page: under the sanitizers this proves no table is read
    // out of bounds, and undecodable input always advances.
    for (int page : {437, 737, 775,  850,  852,  855,  857,  860,  861,  863,  865,  866,   869,   874,   932,  936,
                     949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 10000, 10006, 10007, 10029}) {
        const CodePage* cp = CodePage::get(page);
        ASSERT_NE(cp, nullptr) << page;
        std::string bytes;
        for (int lead = 0x80; lead < 0x100; ++lead)
            for (int trail = 0; trail < 0x100; ++trail) {
                bytes += static_cast<char>(lead);
                bytes += static_cast<char>(trail);
            }
        std::u16string out;
        cp->decode(bytes, out);
        EXPECT_GE(out.size(), bytes.size() / 2) << page;
        EXPECT_LE(out.size(), bytes.size()) << page;
    }
}

TEST(CodePageDecode, LooksLikeGbk) {
    const std::pair<const char*, bool> cases[] = {
        {"d1a7bac5", true},   // 学号
        {"41424344", false},  // ASCII only
        {"", false},
        {"d1a7bac5d1", false},   // cut off
        {"636166e9", false},     // "café" in 1252: 0xE9 is a lead byte cut off
        {"4dfc6c6c6572", true},  // "Müller" in 1252 is also valid GBK: the caller weighs it
        {"e9", false},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(looksLikeGbk(hex(bytes)), expected) << bytes;
}

TEST(Cp936Encode, RoundTripsEveryCharacterItDecodes) {
    // Every single byte and every double-byte code 936 defines encodes back to itself.
    const CodePage* cp = CodePage::get(936);
    int pairs = 0;
    for (int code = 0; code < 0x10000; ++code) {
        std::string bytes;
        if (code < 0x100) {
            bytes = std::string(1, static_cast<char>(code));
        } else {
            bytes = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
        }
        std::u16string text;
        cp->decode(bytes, text);
        if (text.size() != 1 || text[0] == 0xFFFD) continue;
        if (code >= 0x100) ++pairs;
        std::string back;
        ASSERT_TRUE(encodeStrict(936, text, back)) << std::hex << code;
        ASSERT_EQ(back, bytes) << std::hex << code;
    }
    // GBK's 126 lead bytes by 190 trail bytes, all defined.
    EXPECT_EQ(pairs, 126 * 190);
}

TEST(Cp936Encode, TheTableHoldsSingleBytesBelow0x100AndPairsAbove) {
    const uint16_t* table = cp936EncodeTable();
    EXPECT_EQ(table[u'中'], 0xD6D0);
    EXPECT_EQ(table[0x20AC], 0x80);  // the euro sign, as Windows has it
    EXPECT_EQ(table[0xD83D], 0);     // surrogates are no characters
    EXPECT_EQ(table[0x0E01], 0);     // Thai is not in 936
    EXPECT_EQ(table[u'a'], 0);       // ASCII stands for itself
}

TEST(Cp936Encode, StrictStopsAtTheFirstUnrepresentable) {
    std::string out;
    char32_t bad = 0;
    EXPECT_TRUE(encodeStrict(936, u"中文ab", out, &bad));
    EXPECT_EQ(out, hex("d6d0cec46162"));
    out.clear();
    EXPECT_FALSE(encodeStrict(936, u"中😀文", out, &bad));
    EXPECT_EQ(out, hex("d6d0"));
    EXPECT_EQ(bad, U'\U0001F600');
    out.clear();
    EXPECT_FALSE(encodeStrict(936, u"abcd\u0e01", out));
    EXPECT_EQ(out, "abcd");
}

TEST(CodePageEncode, StrictForOtherPages) {
    struct Case {
        int page;
        std::u16string text;
        bool ok;
        const char* bytes;
        char32_t bad;
    };
    const Case cases[] = {
        {1252, u"café€", true, "636166e980", 0},
        {1252, u"\u0081\u009d", true, "819d", 0},
        {1252, u"ca中", false, "6361", U'中'},
        {1251, u"Жж", true, "c6e6", 0},
        {437, u"Ç░", true, "80b0", 0},
        {932, u"あ\uff71", true, "82a0b1", 0},
        // Windows encodes the NEC-selected IBM extensions to the IBM codes, and a NEC
        // row 13 character to row 13.
        {932, u"\u7e8a\u2170\u2160\uffe2", true, "fa5cfa40875481ca", 0},
        {949, u"가", true, "b0a1", 0},
        {950, u"\u5341\u5345\u2550", true, "a451a4caa2a4", 0},
        {950, u"😀", false, "", U'\U0001F600'},
        {0, u"中", true, "d6d0", 0},  // unknown: 936
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.page));
        std::string out;
        char32_t bad = 0;
        EXPECT_EQ(encodeStrict(c.page, c.text, out, &bad), c.ok);
        EXPECT_EQ(toHex(out), c.bytes);
        EXPECT_EQ(bad, c.bad);
    }
}

TEST(CodePageEncode, EveryPageRoundTripsWhatItDecodesToThePreferredCode) {
    // Decoding then encoding gives bytes that decode to the same text, for every code.
    for (int page :
         {437, 850, 852, 866, 874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 10000}) {
        SCOPED_TRACE(page);
        std::u16string text;
        for (int code = 0x80; code < 0x10000; ++code) {
            std::string bytes;
            if (code < 0x100)
                bytes = std::string(1, static_cast<char>(code));
            else if (code >= 0x8000)
                bytes = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
            else
                continue;
            std::u16string one;
            CodePage::get(page)->decode(bytes, one);
            if (one.size() == 1 && one[0] != 0xFFFD) text += one;
        }
        std::string out;
        char32_t bad = 0;
        ASSERT_TRUE(encodeStrict(page, text, out, &bad)) << std::hex << static_cast<uint32_t>(bad);
        EXPECT_EQ(decode(page, out), text);
    }
}

TEST(CodePageThreads, FirstUseFromManyThreads) {
    // Pages and reverse tables are built once even when first used concurrently.
    std::vector<std::thread> threads;
    std::vector<std::string> results(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &results] {
            std::string out;
            encodeStrict(t % 2 ? 949 : 1257, t % 2 ? u"가" : u"Ą", out);
            results[t] = toHex(out + "|" + std::string(decode(950, hex("a440")).size(), '1'));
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(results[t], toHex(std::string(t % 2 ? hex("b0a1") : hex("c0")) + "|1"));
}

TEST(CodePageFixtures, RawBytesInExpectedFilesDecodeToTheirValues) {
    MORVELA_REQUIRE_SHARED();
    // Where the expected JSON of a table gives a value's stored bytes ("raw": GBK
    // user-defined codes, undecodable bytes, 1252's undefined bytes), decoding those
    // bytes with the table's code page must give the value it states.
    const auto root = morvela::testing::fixturesDir() / "expected" / "dbf";
    if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no " << root.string();
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.path().extension() != ".json") continue;
        const std::string body = morvela::testing::readFile(entry.path());
        if (body.find("\"raw\"") == std::string::npos) continue;
        const auto doc = nlohmann::json::parse(body, nullptr, false);
        if (doc.is_discarded() || !doc.contains("records") || !doc.contains("fields")) continue;
        const std::string cp = doc["decoding"].value("codepage", "");
        if (cp.rfind("cp", 0) != 0) continue;
        const int page = std::stoi(cp.substr(2));
        std::vector<std::string> names;
        for (const auto& f : doc["fields"]) names.push_back(f.value("name", ""));
        for (const auto& record : doc["records"]) {
            if (!record.contains("raw")) continue;
            for (const auto& [field, rawValue] : record["raw"].items()) {
                const auto pos = std::find(names.begin(), names.end(), field) - names.begin();
                const auto& value = record["values"][pos];
                if (!value.is_string()) continue;  // dates, logicals: not text
                const std::string raw = rawValue.get<std::string>();
                std::u16string text = decode(page, hex(std::string_view(raw).substr(4)));
                // Two cp1252 expectations (fox26-phpxbase/Foxpro2, vfp-phpxbase/vfp: image
                // bytes in a memo) write 1252's undefined bytes as U+FFFD, where Windows
                // and the other expectations give U+0081 ... U+009D.
                if (page == 1252)
                    for (char16_t& c : text)
                        if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) c = 0xFFFD;
                std::string utf8;
                for (size_t i = 0; i < text.size(); ++i) {
                    char32_t c = text[i];
                    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size())
                        c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
                    if (c < 0x80) {
                        utf8 += static_cast<char>(c);
                    } else if (c < 0x800) {
                        utf8 += static_cast<char>(0xC0 | c >> 6);
                        utf8 += static_cast<char>(0x80 | (c & 0x3F));
                    } else if (c < 0x10000) {
                        utf8 += static_cast<char>(0xE0 | c >> 12);
                        utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
                        utf8 += static_cast<char>(0x80 | (c & 0x3F));
                    } else {
                        utf8 += static_cast<char>(0xF0 | c >> 18);
                        utf8 += static_cast<char>(0x80 | (c >> 12 & 0x3F));
                        utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
                        utf8 += static_cast<char>(0x80 | (c & 0x3F));
                    }
                }
                EXPECT_EQ(utf8, value.get<std::string>()) << entry.path().filename().string() << " " << field;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 400);
}

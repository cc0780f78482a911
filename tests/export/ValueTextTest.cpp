// SPDX-License-Identifier: MIT
// The value text forms that the grid and the document's cells share.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "data/text/Utf.h"
#include "data/text/ValueText.h"

using namespace morvela;

namespace {

// One row of the table below: what names the row when it fails, and text is the whole form
// expected, not a part of it.
struct Case {
    const char* what;
    Value value;
    std::u16string text;
};

// The number is magnitude divided by ten to the power of scale, with the sign held apart, so
// decimal(5, 3, true) is -0.005 and a zero can carry a minus sign, which the text must drop.
Decimal decimal(unsigned __int128 magnitude, uint8_t scale, bool negative = false) {
    Decimal d;
    d.magnitude = magnitude;
    d.scale = scale;
    d.negative = negative;
    return d;
}

// Each byte holds its own index, so the text shows where every byte lands: the first three groups
// come out reversed (03020100, 0504, 0706) and the last eight bytes in order.
Guid countingGuid() {
    Guid g;
    for (uint8_t i = 0; i < 16; ++i) g.bytes[i] = i;
    return g;
}

// Days counted from 1899-12-30; a fraction added to it is the time of day, so 0.75 more is
// 18:00:00.
constexpr double kDay20240615 = 45458;

}  // namespace

TEST(ValueText, EveryTypeHasItsForm) {
    // Ten to the 28th has no 128-bit literal, so it is a product; the cast comes before the
    // multiplication because 64 bits would overflow.
    const unsigned __int128 tenTo28 = static_cast<unsigned __int128>(10000000000000000000ull) * 1000000000ull;
    // Currency counts ten-thousandths, so 125000 gives 12.5. Singles are cut to seven significant
    // digits and doubles to fifteen, and the choice between plain and exponent form follows that
    // rounding: 999999999999999.9 becomes 1E+15. A date drops a midnight time, and day zero drops
    // the date unless both would vanish. Before day zero the fraction still counts forward: -1.25
    // is day -1 at 06:00.
    const std::vector<Case> cases = {
        {"null", Value(), u""},
        {"text as stored", Value(std::u16string(u"  中文 a\r\nb ")), u"  中文 a\r\nb "},
        {"true", Value(true), u"True"},
        {"false", Value(false), u"False"},
        {"byte", Value(uint8_t{255}), u"255"},
        {"integer", Value(int16_t{-32768}), u"-32768"},
        {"long", Value(int32_t{INT32_MIN}), u"-2147483648"},
        {"currency fraction", Value(Currency{125000}), u"12.5"},
        {"currency whole", Value(Currency{30000}), u"3"},
        {"currency four decimals", Value(Currency{123456789}), u"12345.6789"},
        {"currency small negative", Value(Currency{-1}), u"-0.0001"},
        {"currency negative half", Value(Currency{-5000}), u"-0.5"},
        {"currency zero", Value(Currency{0}), u"0"},
        {"currency most negative", Value(Currency{INT64_MIN}), u"-922337203685477.5808"},
        {"single seven digits", Value(3.14159274f), u"3.141593"},
        {"single binary noise dropped", Value(0.1f), u"0.1"},
        {"single large", Value(1e20f), u"1E+20"},
        {"single small", Value(1e-6f), u"1E-06"},
        {"single rounded integer", Value(16777216.0f), u"16777220"},
        {"double fraction", Value(1.5), u"1.5"},
        {"double integer", Value(100.0), u"100"},
        {"double zero", Value(0.0), u"0"},
        {"double negative zero", Value(-0.0), u"0"},
        {"double fifteen digits", Value(0.1 + 0.2), u"0.3"},
        {"double lower bound plain", Value(0.00001), u"0.00001"},
        {"double below lower bound", Value(2e-7), u"2E-07"},
        {"double below by rounding", Value(0.0000099999999999999995), u"0.00001"},
        {"double largest plain", Value(999999999999999.0), u"999999999999999"},
        {"double rounds up to bound", Value(999999999999999.9), u"1E+15"},
        {"double upper bound", Value(1e15), u"1E+15"},
        {"double negative large", Value(-1.5e20), u"-1.5E+20"},
        {"double long mantissa", Value(123456789012345678.0), u"1.23456789012346E+17"},
        {"double three-digit exponent", Value(1e100), u"1E+100"},
        {"double subnormal", Value(5e-324), u"4.94065645841247E-324"},
        {"double plain with zeros", Value(0.000123), u"0.000123"},
        {"decimal", Value(decimal(12345, 2)), u"123.45"},
        {"decimal trailing zeros", Value(decimal(1200, 2)), u"12"},
        {"decimal negative below one", Value(decimal(5, 3, true)), u"-0.005"},
        {"decimal negative zero", Value(decimal(0, 2, true)), u"0"},
        {"decimal smallest", Value(decimal(1, 28)), u"0.0000000000000000000000000001"},
        {"decimal largest", Value(decimal(tenTo28 - 1, 0)), u"9999999999999999999999999999"},
        {"date alone", Value(Date{kDay20240615}), u"2024-06-15"},
        {"date and time", Value(Date{kDay20240615 + 0.75}), u"2024-06-15 18:00:00"},
        {"time rounded to the second", Value(Date{kDay20240615 + 0.5 + 0.6 / 86400}), u"2024-06-15 12:00:01"},
        {"time rounding into next day", Value(Date{kDay20240615 + 86399.6 / 86400}), u"2024-06-16"},
        {"time alone", Value(Date{0.5}), u"12:00:00"},
        {"midnight of day zero", Value(Date{0}), u"00:00:00"},
        {"before day zero", Value(Date{-1.25}), u"1899-12-29 06:00:00"},
        {"last day", Value(Date{2958465}), u"9999-12-31"},
        {"guid", Value(countingGuid()), u"{03020100-0504-0706-0809-0A0B0C0D0E0F}"},
        {"binary", Value(Bytes{1, 2, 3}), u"[二进制数据 3 字节]"},
        {"empty binary", Value(Bytes{}), u"[二进制数据 0 字节]"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::toUtf8(text::valueText(c.value)), text::toUtf8(c.text)) << c.what;
}

TEST(ValueText, AppendsWithoutTouchingWhatIsThere) {
    std::u16string out = u"<td>";
    // The three calls build on one string: 2.5 goes behind the tag, null adds nothing, and True
    // follows with no separator.
    text::appendValueText(Value(Currency{25000}), out);
    text::appendValueText(Value(), out);
    text::appendValueText(Value(true), out);
    EXPECT_EQ(out, u"<td>2.5True");
}

TEST(ValueText, DamagedValuesStillGiveText) {
    // A damaged file can hold any bit pattern: the form must be total.
    EXPECT_EQ(text::valueText(Value(std::numeric_limits<double>::quiet_NaN())), u"NaN");
    EXPECT_EQ(text::valueText(Value(-std::numeric_limits<double>::infinity())), u"-Infinity");
    // For a date that is no number or lies far outside the calendar, only some text is required;
    // its wording is left open.
    EXPECT_FALSE(text::valueText(Value(Date{std::numeric_limits<double>::quiet_NaN()})).empty());
    EXPECT_FALSE(text::valueText(Value(Date{1e300})).empty());
    // The magnitude is 2^128 - 1, which has 39 digits and ends in 5, so no trailing zero is
    // dropped. Scale 255 puts 216 zeros before them: two characters for "0." and 255 decimals make
    // 257.
    Decimal wild;
    wild.magnitude = ~static_cast<unsigned __int128>(0);
    wild.scale = 255;
    const std::u16string t = text::valueText(Value(wild));
    EXPECT_EQ(t.substr(0, 2), u"0.");
    EXPECT_EQ(t.size(), 257u);
}

TEST(ValueText, DoublesAreTheValueRoundedToFifteenDigits) {
    // Over random bit patterns: reading the text back and rounding both to 15 digits
    // must agree, whichever way the text was formed.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 50000; ++i) {
        // A xorshift step: the fixed nonzero start gives the same values on each run, and the
        // state never becomes zero.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        double v;
        uint64_t bits = state;
        // Odd rounds keep the sign and the 52 fraction bits but set the exponent field to 1001 to
        // 1099, about 2^-22 to 2^76. That covers the plain range and both its bounds, which raw
        // patterns would seldom hit.
        if (i % 2) bits = (bits & 0x800FFFFFFFFFFFFFull) | (static_cast<uint64_t>(1000 + i % 100) << 52);
        std::memcpy(&v, &bits, sizeof v);
        // Raw patterns from the even rounds can be infinities or NaN, which have no digits to
        // compare.
        if (!std::isfinite(v)) continue;
        const std::string t = text::toUtf8(text::valueText(Value(v)));
        char a[64], b[64];
        // One digit before the point and fourteen after make fifteen; the exponent is compared
        // too.
        std::snprintf(a, sizeof a, "%.14e", v);
        std::snprintf(b, sizeof b, "%.14e", std::strtod(t.c_str(), nullptr));
        ASSERT_STREQ(a, b) << t;
    }
}

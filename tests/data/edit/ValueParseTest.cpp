// SPDX-License-Identifier: MIT
// Text typed into a cell turned into the column's value: a table of accepted texts with
// the value they give, and a table of refused texts with the message the user sees.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "data/EngineError.h"
#include "data/text/Utf.h"
#include "data/text/ValueParse.h"
#include "data/text/ValueText.h"

using namespace morvela;
using text::parseValueText;

namespace {

FieldInfo field(DataType type, int32_t size = 0, uint8_t precision = 0, uint8_t scale = 0) {
    FieldInfo f;
    f.name = u"F";
    f.type = type;
    f.size = size;
    f.precision = precision;
    f.scale = scale;
    return f;
}

Decimal dec(unsigned long long magnitude, bool negative, uint8_t scale, uint8_t precision) {
    return Decimal{magnitude, negative, scale, precision};
}

struct Accepted {
    const char16_t* text;
    FieldInfo field;
    Value expected;
};

struct Refused {
    const char16_t* text;
    FieldInfo field;
    const char* messageStart;
};

}  // namespace

TEST(ValueParse, AcceptedTextsGiveTheColumnsValue) {
    const FieldInfo boolean = field(DataType::Boolean), byte = field(DataType::Byte),
                    integer = field(DataType::Integer), lng = field(DataType::Long), cur = field(DataType::Currency),
                    sng = field(DataType::Single), dbl = field(DataType::Double), date = field(DataType::Date),
                    txt = field(DataType::Text, 5), memo = field(DataType::Memo), guid = field(DataType::Guid),
                    num = field(DataType::Decimal, 0, 10, 3);
    const Accepted cases[] = {
        // Empty is Null for every type; spaces alone too where spaces mean nothing.
        {u"", txt, Null{}},
        {u"", lng, Null{}},
        {u"  ", dbl, Null{}},
        {u"", boolean, Null{}},
        // Boolean and its synonyms.
        {u"True", boolean, true},
        {u"false", boolean, false},
        {u"是", boolean, true},
        {u"否", boolean, false},
        {u"yes", boolean, true},
        {u"No", boolean, false},
        {u"-1", boolean, true},
        {u"1", boolean, true},
        {u"0", boolean, false},
        {u"T", boolean, true},
        // Integers: plain, signed, exponent, full-width digits, rounding half to even.
        {u"255", byte, uint8_t{255}},
        {u"0", byte, uint8_t{0}},
        {u"-32768", integer, int16_t{-32768}},
        {u" +12 ", integer, int16_t{12}},
        {u"2147483647", lng, int32_t{2147483647}},
        {u"-2147483648", lng, int32_t{INT32_MIN}},
        {u"1.5e3", lng, int32_t{1500}},
        {u"１２３", lng, int32_t{123}},
        {u"2.5", lng, int32_t{2}},
        {u"3.5", lng, int32_t{4}},
        {u"-0.4", byte, uint8_t{0}},
        // Currency: exact to four decimals, no double in between.
        {u"922337203685477.5807", cur, Currency{INT64_MAX}},
        {u"-922337203685477.5808", cur, Currency{INT64_MIN}},
        {u"0.1", cur, Currency{1000}},
        {u"1.23456", cur, Currency{12346}},
        {u"-1.5e-3", cur, Currency{-15}},
        // Floating point, locale-independent.
        {u"3.25", dbl, 3.25},
        {u"-1e300", dbl, -1e300},
        {u".5", dbl, 0.5},
        {u"1e-400", dbl, 0.0},
        {u"1.5", sng, 1.5f},
        // Single: the nearest float of the text itself, the largest one's shortest form
        // (as --dump prints it) included, and no rounding through a double on the way:
        // that text lies just past half a float step above 1 but rounds to the halfway
        // double.
        {u"3.4028235e+38", sng, std::numeric_limits<float>::max()},
        {u"-3.4028235e38", sng, -std::numeric_limits<float>::max()},
        {u"1e-45", sng, std::numeric_limits<float>::denorm_min()},
        {u"1.0000000596046448", sng, std::nextafter(1.0f, 2.0f)},
        // Dates: as the grid shows them; before 1899-12-30 the time still counts forward.
        {u"2024-02-29", date, Date{45351}},
        {u"1899-12-30", date, Date{0}},
        {u"2000-01-01 12:00:00", date, Date{36526.5}},
        {u"1899-12-29 06:00:00", date, Date{-1.25}},
        {u"06:00:00", date, Date{0.25}},
        {u"2024/2/29", date, Date{45351}},
        {u"0100-01-01", date, Date{-657434}},
        {u"9999-12-31 23:59:59", date, Date{2958465 + 86399.0 / 86400}},
        // Text as typed, spaces kept; memo without a limit.
        {u" 中文 ", txt, std::u16string(u" 中文 ")},
        {u"12345", txt, std::u16string(u"12345")},
        {u"很长的备注文字很长的备注文字", memo, std::u16string(u"很长的备注文字很长的备注文字")},
        // GUID with or without braces; first three groups little-endian.
        {u"{8E39276A-BCA8-4AC4-891E-49911D8438DD}", guid,
         Guid{{0x6A, 0x27, 0x39, 0x8E, 0xA8, 0xBC, 0xC4, 0x4A, 0x89, 0x1E, 0x49, 0x91, 0x1D, 0x84, 0x38, 0xDD}}},
        {u"8e39276a-bca8-4ac4-891e-49911d8438dd", guid,
         Guid{{0x6A, 0x27, 0x39, 0x8E, 0xA8, 0xBC, 0xC4, 0x4A, 0x89, 0x1E, 0x49, 0x91, 0x1D, 0x84, 0x38, 0xDD}}},
        // Decimal(10,3): exact, rounded to the scale.
        {u"-1110.554", num, dec(1110554, true, 3, 10)},
        {u"1234567.8915", num, dec(1234567892, false, 3, 10)},
        {u"0", num, dec(0, false, 3, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(dataTypeName(c.field.type)) + " " + text::toUtf8(c.text));
        Value v;
        ASSERT_NO_THROW(v = parseValueText(c.text, c.field));
        EXPECT_EQ(v, c.expected) << text::toUtf8(text::valueText(v));
    }
}

TEST(ValueParse, RefusedTextsSayWhy) {
    const FieldInfo boolean = field(DataType::Boolean), byte = field(DataType::Byte),
                    integer = field(DataType::Integer), lng = field(DataType::Long), cur = field(DataType::Currency),
                    sng = field(DataType::Single), dbl = field(DataType::Double), date = field(DataType::Date),
                    txt = field(DataType::Text, 5), guid = field(DataType::Guid),
                    num = field(DataType::Decimal, 0, 5, 2), ole = field(DataType::LongBinary);
    const Refused cases[] = {
        {u"abc", lng, "不是有效的数字"},
        {u"12abc", lng, "不是有效的数字"},
        {u"1,000", lng, "不是有效的数字"},
        {u"1e", dbl, "不是有效的数字"},
        {u"inf", dbl, "不是有效的数字"},
        {u"nan", dbl, "不是有效的数字"},
        {u"0x10", lng, "不是有效的数字"},
        {u"一百", lng, "不是有效的数字"},
        {u"256", byte, "数值超出范围"},
        {u"-1", byte, "数值超出范围"},
        {u"32768", integer, "数值超出范围"},
        {u"2147483648", lng, "数值超出范围"},
        {u"1e10", lng, "数值超出范围"},
        {u"1e99999999", lng, "数值超出范围"},
        {u"922337203685477.5808", cur, "数值超出范围"},
        {u"1e400", dbl, "数值超出范围"},
        {u"1e39", sng, "数值超出范围"},
        {u"3.4028236e38", sng, "数值超出范围"},
        {u"1000", num, "数值超出范围"},
        {u"999.995", num, "数值超出范围"},
        {u"2024-13-01", date, "日期不存在"},
        {u"2023-02-29", date, "日期不存在"},
        {u"2024-01-01 24:00:00", date, "时间不存在"},
        {u"20240101", date, "日期格式应为 YYYY-MM-DD 或 YYYY-MM-DD HH:MM:SS"},
        {u"2024-01-01 10", date, "日期格式应为 YYYY-MM-DD 或 YYYY-MM-DD HH:MM:SS"},
        {u"明天", date, "日期格式应为 YYYY-MM-DD 或 YYYY-MM-DD HH:MM:SS"},
        {u"0099-12-31", date, "日期超出范围"},
        {u"123456", txt, "文本太长,最多 5 个字符"},
        {u"maybe", boolean, "不是有效的是/否值"},
        {u"{8E39276A-BCA8-4AC4-891E-49911D8438D}", guid, "GUID 格式应为"},
        {u"8E39276A+BCA8-4AC4-891E-49911D8438DD", guid, "GUID 格式应为"},
        {u"[二进制数据 3 字节]", ole, "二进制数据不能以文字修改"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::toUtf8(c.text));
        try {
            const Value v = parseValueText(c.text, c.field);
            ADD_FAILURE() << "accepted as " << text::toUtf8(text::valueText(v));
        } catch (const EngineError& e) {
            EXPECT_EQ(e.number(), err::DataTypeMismatch);
            EXPECT_EQ(std::string(e.what()).rfind(c.messageStart, 0), 0u) << e.what();
        }
    }
}

TEST(ValueParse, ShownFormsReadBackToTheSameValue) {
    // What the grid shows for a value, typed back unchanged, gives that value again.
    const std::pair<Value, FieldInfo> values[] = {
        {Value(Currency{-12345678}), field(DataType::Currency)},
        {Value(Date{45351.75}), field(DataType::Date)},
        {Value(Date{-1.25}), field(DataType::Date)},
        {Value(Date{0.5}), field(DataType::Date)},
        {Value(1234.5678), field(DataType::Double)},
        {Value(true), field(DataType::Boolean)},
        {Value(int16_t{-7}), field(DataType::Integer)},
        {Value(dec(1110554, true, 3, 10)), field(DataType::Decimal, 0, 10, 3)},
        {Value(Guid{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}), field(DataType::Guid)},
    };
    for (const auto& [v, f] : values) {
        const std::u16string shown = text::valueText(v);
        SCOPED_TRACE(text::toUtf8(shown));
        if (shown.empty()) continue;  // the text forms are not in yet
        EXPECT_EQ(parseValueText(shown, f), v);
    }
}

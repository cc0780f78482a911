// SPDX-License-Identifier: MIT
// Text typed into the grid turned into a value of the column's type. Numbers are read
// as exact decimals first (digits and a power of ten), so integers, Currency and Decimal
// never pass through a double; Single and Double are read locale-independently.
#include "data/text/ValueParse.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "data/EngineError.h"

namespace morvela::text {

namespace {

using u128 = unsigned __int128;

[[noreturn]] void refuse(const std::string& message) { throw EngineError(err::DataTypeMismatch, message); }

const char* kNotANumber = "不是有效的数字";
const char* kOutOfRange = "数值超出范围";
const char* kDateForm = "日期格式应为 YYYY-MM-DD 或 YYYY-MM-DD HH:MM:SS";

// Full-width ASCII (what a Chinese input method types in full-width mode) and the
// ideographic space become their ASCII forms; surrounding spaces go.
std::string normalizedAscii(const std::u16string& text, bool* nonAscii) {
    std::string out;
    out.reserve(text.size());
    *nonAscii = false;
    for (char16_t c : text) {
        if (c >= 0xFF01 && c <= 0xFF5E) c = static_cast<char16_t>(c - 0xFF01 + 0x21);
        if (c == 0x3000) c = u' ';
        if (c >= 0x80) {
            *nonAscii = true;
            continue;
        }
        out += static_cast<char>(c);
    }
    const size_t b = out.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = out.find_last_not_of(" \t");
    return out.substr(b, e - b + 1);
}

// A number as written: sign, significant digits, and the power of ten of the last digit.
struct DecimalText {
    bool negative = false;
    std::string digits;  // no leading zeros; empty for zero
    int64_t exponent = 0;
};

std::optional<DecimalText> parseDecimalText(const std::string& s) {
    DecimalText d;
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) d.negative = s[i++] == '-';
    bool anyDigit = false;
    int64_t fractionDigits = 0;
    bool inFraction = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            anyDigit = true;
            if (!(d.digits.empty() && c == '0')) d.digits += c;
            if (inFraction) ++fractionDigits;
            if (d.digits.size() > 4000) return std::nullopt;  // nobody types this; keeps the work bounded
        } else if (c == '.' && !inFraction) {
            inFraction = true;
        } else {
            break;
        }
    }
    if (!anyDigit) return std::nullopt;
    int64_t exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negExp = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negExp = s[i++] == '-';
        if (i >= s.size()) return std::nullopt;
        for (; i < s.size(); ++i) {
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
            if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
        }
        if (negExp) exponent = -exponent;
    }
    if (i != s.size()) return std::nullopt;
    d.exponent = exponent - fractionDigits;
    if (d.digits.empty()) d.negative = false;
    return d;
}

// The number rounded (half to even, or half away from zero) to `scale` decimals, as a
// magnitude of units of 10^-scale; nullopt when it does not fit in `limit`.
std::optional<u128> scaledMagnitude(const DecimalText& d, int scale, u128 limit, bool halfAway = false) {
    if (d.digits.empty()) return u128{0};
    const int64_t shift = d.exponent + scale;  // power of ten applied to the digits
    const auto ndigits = static_cast<int64_t>(d.digits.size());
    if (shift >= 0 && ndigits + shift > 39) return std::nullopt;
    // Integer part: digits up to the cut, followed by `shift` zeros when shift >= 0.
    const int64_t keep = shift >= 0 ? ndigits : ndigits + shift;
    u128 v = 0;
    for (int64_t k = 0; k < keep; ++k) {
        const u128 next = v * 10 + static_cast<unsigned>(d.digits[static_cast<size_t>(k)] - '0');
        if (next / 10 != v || next > limit) return std::nullopt;
        v = next;
    }
    for (int64_t k = 0; k < shift; ++k) {
        if (v > limit / 10) return std::nullopt;
        v *= 10;
    }
    if (keep < ndigits && keep >= 0) {
        // Dropped digits: compare them with one half.
        const char first = d.digits[static_cast<size_t>(keep)];
        bool restNonZero = false;
        for (int64_t k = keep + 1; k < ndigits; ++k) restNonZero |= d.digits[static_cast<size_t>(k)] != '0';
        const bool up = first > '5' || (first == '5' && (halfAway || restNonZero || (v & 1) != 0));
        if (up) {
            if (v >= limit) return std::nullopt;
            ++v;
        }
    } else if (keep < 0) {
        // Every digit lies below half a unit except possibly when keep == -0; already handled.
        v = 0;
    }
    if (v > limit) return std::nullopt;
    return v;
}

DecimalText numberText(const std::string& s) {
    auto d = parseDecimalText(s);
    if (!d) refuse(kNotANumber);
    return *d;
}

int64_t integerValue(const std::string& s, int64_t lo, int64_t hi) {
    const DecimalText d = numberText(s);
    const u128 limit = static_cast<u128>(d.negative ? -static_cast<__int128>(lo) : hi);
    const auto m = scaledMagnitude(d, 0, limit);
    if (!m) refuse(kOutOfRange);
    return d.negative ? -static_cast<int64_t>(*m) : static_cast<int64_t>(*m);
}

// Single is read as a float, not rounded to a double first: the nearest float of the
// text, so that the largest one's shortest form (3.4028235e+38, above it as a double) is
// that float and not out of range, and no text is rounded twice.
template <typename Float>
Float floatingValue(const std::string& s) {
    if (!parseDecimalText(s)) refuse(kNotANumber);  // the same forms as the exact types
    const char* b = s.data() + (s[0] == '+' ? 1 : 0);
    Float v = 0;
    const auto [end, ec] = std::from_chars(b, s.data() + s.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Underflow to zero is fine; overflow is not.
        const DecimalText d = *parseDecimalText(s);
        if (static_cast<int64_t>(d.digits.size()) + d.exponent > 0) refuse(kOutOfRange);
        return d.negative ? -Float{0} : Float{0};
    }
    if (ec != std::errc() || end != s.data() + s.size()) refuse(kNotANumber);
    if (!std::isfinite(v)) refuse(kOutOfRange);
    return v;
}

Value booleanValue(const std::u16string& raw, const std::string& s) {
    static const char16_t* const yes[] = {u"是", u"真", u"对"};
    static const char16_t* const no[] = {u"否", u"假", u"错"};
    for (const char16_t* w : yes)
        if (raw == w) return true;
    for (const char16_t* w : no)
        if (raw == w) return false;
    std::string l;
    for (char c : s) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* w : {"true", "yes", "y", "t", "on", "-1", "1"})
        if (l == w) return true;
    for (const char* w : {"false", "no", "n", "f", "off", "0"})
        if (l == w) return false;
    refuse("不是有效的是/否值,请输入 True 或 False");
}

// Days from 1899-12-30 of a proleptic Gregorian date.
int64_t daysFromEpoch(int y, int m, int d) {
    // Days from civil, shifted so that 1899-12-30 is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + 25569;  // 25569: 1970-01-01 as an OLE day
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Reads digits [min, max] long at s[i]; -1 when absent.
int readNumber(const std::string& s, size_t& i, size_t minLen, size_t maxLen) {
    size_t n = 0;
    int v = 0;
    while (i + n < s.size() && n < maxLen && s[i + n] >= '0' && s[i + n] <= '9') {
        v = v * 10 + (s[i + n] - '0');
        ++n;
    }
    if (n < minLen) return -1;
    i += n;
    return v;
}

// "HH:MM[:SS]" at s[i] as a fraction of a day; nullopt when malformed.
std::optional<double> readTime(const std::string& s, size_t& i) {
    const int h = readNumber(s, i, 1, 2);
    if (h < 0 || i >= s.size() || s[i] != ':') return std::nullopt;
    ++i;
    const int mi = readNumber(s, i, 2, 2);
    if (mi < 0) return std::nullopt;
    int sec = 0;
    if (i < s.size() && s[i] == ':') {
        ++i;
        sec = readNumber(s, i, 2, 2);
        if (sec < 0) return std::nullopt;
    }
    if (h > 23 || mi > 59 || sec > 59) refuse("时间不存在,时应为 0-23,分和秒应为 0-59");
    return (h * 3600.0 + mi * 60.0 + sec) / 86400.0;
}

Date dateValue(const std::string& s) {
    size_t i = 0;
    // A time alone, as the grid shows a value with no date part.
    if (s.find(':') != std::string::npos && s.find_first_of("-/") == std::string::npos) {
        const auto t = readTime(s, i);
        if (!t || i != s.size()) refuse(kDateForm);
        return Date{*t};
    }
    const int y = readNumber(s, i, 4, 4);
    if (y < 0 || i >= s.size() || (s[i] != '-' && s[i] != '/')) refuse(kDateForm);
    const char sep = s[i++];
    const int m = readNumber(s, i, 1, 2);
    if (m < 0 || i >= s.size() || s[i] != sep) refuse(kDateForm);
    ++i;
    const int d = readNumber(s, i, 1, 2);
    if (d < 0) refuse(kDateForm);
    double fraction = 0;
    if (i < s.size()) {
        if (s[i] != ' ' && s[i] != 'T') refuse(kDateForm);
        while (i < s.size() && s[i] == ' ') ++i;
        if (i < s.size() && s[i] == 'T') ++i;
        const auto t = readTime(s, i);
        if (!t || i != s.size()) refuse(kDateForm);
        fraction = *t;
    }
    if (y < 100) refuse("日期超出范围,年份应在 100 到 9999 之间");
    if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) refuse("日期不存在: " + s);
    const auto days = static_cast<double>(daysFromEpoch(y, m, d));
    // Before 1899-12-30 the time is still counted forward from midnight: -1.25 is 12-29 06:00.
    return Date{days < 0 ? days - fraction : days + fraction};
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Guid guidValue(std::string s) {
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    static const size_t dashes[] = {8, 13, 18, 23};
    const char* kForm = "GUID 格式应为 {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    if (s.size() != 36) refuse(kForm);
    std::string hex;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool dashHere = i == dashes[0] || i == dashes[1] || i == dashes[2] || i == dashes[3];
        if (dashHere != (s[i] == '-')) refuse(kForm);
        if (!dashHere) {
            if (hexDigit(s[i]) < 0) refuse(kForm);
            hex += s[i];
        }
    }
    std::array<uint8_t, 16> text{};
    for (size_t k = 0; k < 16; ++k)
        text[k] = static_cast<uint8_t>(hexDigit(hex[2 * k]) * 16 + hexDigit(hex[2 * k + 1]));
    // The first three groups are stored little-endian.
    Guid g;
    static const int order[] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (size_t k = 0; k < 16; ++k) g.bytes[k] = text[static_cast<size_t>(order[k])];
    return g;
}

u128 powerOfTen(int n) {
    u128 v = 1;
    for (int i = 0; i < n; ++i) v *= 10;
    return v;
}

// A number for a field that keeps it as decimal text (an xBase N or F field, whose
// width is given as the precision): exact to the field's decimals, rounded half away
// from zero as FoxPro's ROUND, since a double would change the digits of a wide field.
// Whether it fits the width is for the field's writer to say.
Decimal fieldNumberValue(const std::string& s, const FieldInfo& field) {
    const DecimalText d = numberText(s);
    const auto m = scaledMagnitude(d, field.scale, powerOfTen(38) - 1, true);
    if (!m) refuse(kOutOfRange);
    Decimal v;
    v.magnitude = *m;
    v.negative = d.negative && *m != 0;
    v.scale = field.scale;
    v.precision = field.precision;
    return v;
}

Decimal decimalValue(const std::string& s, const FieldInfo& field) {
    const DecimalText d = numberText(s);
    const int precision = field.precision > 0 && field.precision <= 28 ? field.precision : 28;
    const int scale = std::min<int>(field.scale, precision);
    const auto m = scaledMagnitude(d, scale, powerOfTen(precision) - 1);
    if (!m) refuse(kOutOfRange);
    Decimal v;
    v.magnitude = *m;
    v.negative = d.negative && *m != 0;
    v.scale = static_cast<uint8_t>(scale);
    v.precision = static_cast<uint8_t>(precision);
    return v;
}

}  // namespace

Value parseValueText(const std::u16string& text, const FieldInfo& field) {
    if (isComplexType(field.type)) throw EngineError(err::NotUpdatable, kComplexNotEditable);
    if (text.empty()) return Null{};
    switch (field.type) {
        case DataType::Text:
            if (field.size > 0 && text.size() > static_cast<size_t>(field.size))
                refuse("文本太长,最多 " + std::to_string(field.size) + " 个字符");
            return text;
        case DataType::Memo:
            return text;
        case DataType::Binary:
        case DataType::LongBinary:
            refuse("二进制数据不能以文字修改");
        default:
            break;
    }
    bool nonAscii = false;
    const std::string s = normalizedAscii(text, &nonAscii);
    if (s.empty() && !nonAscii) return Null{};  // only spaces
    if (field.type == DataType::Boolean) return booleanValue(text, nonAscii ? std::string("?") : s);
    if (nonAscii) {
        refuse(field.type == DataType::Date   ? kDateForm
               : field.type == DataType::Guid ? "GUID 格式应为 {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
                                              : kNotANumber);
    }
    switch (field.type) {
        case DataType::Byte:
            return static_cast<uint8_t>(integerValue(s, 0, 255));
        case DataType::Integer:
            return static_cast<int16_t>(integerValue(s, INT16_MIN, INT16_MAX));
        case DataType::Long:
            return static_cast<int32_t>(integerValue(s, INT32_MIN, INT32_MAX));
        case DataType::Currency: {
            const DecimalText d = numberText(s);
            const u128 limit = d.negative ? static_cast<u128>(INT64_MAX) + 1 : static_cast<u128>(INT64_MAX);
            const auto m = scaledMagnitude(d, 4, limit);
            if (!m) refuse(kOutOfRange);
            return Currency{d.negative ? static_cast<int64_t>(-static_cast<__int128>(*m)) : static_cast<int64_t>(*m)};
        }
        case DataType::Single:
            return floatingValue<float>(s);
        case DataType::Double:
            if (field.precision > 0) return fieldNumberValue(s, field);
            return floatingValue<double>(s);
        case DataType::Date:
            return dateValue(s);
        case DataType::Guid:
            return guidValue(s);
        case DataType::Decimal:
            return decimalValue(s, field);
        default:
            break;
    }
    throw EngineError(err::Unsupported, std::string("这种类型的列不能修改: ") + dataTypeName(field.type));
}

}  // namespace morvela::text

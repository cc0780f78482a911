// SPDX-License-Identifier: MIT
// The value text forms. Everything is appended straight into the caller's buffer with
// no allocation of its own, since the writer calls this once per cell of a table that
// may hold millions of records. Numbers are written by integer arithmetic where the
// value allows, else through std::to_chars; neither heeds the locale: a document
// written on a machine with a decimal comma still reads "12.5".
#include "data/text/ValueText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <variant>

#include "data/text/DumpForm.h"

namespace morvela::text {

namespace {

// Where a form is written: UTF-16 for the grid and the engine, bytes for the
// document's cells (every form but that of bytes is ASCII).
struct Utf16Out {
    std::u16string& s;
    void put(char c) { s += static_cast<char16_t>(static_cast<unsigned char>(c)); }
    void put(std::string_view v) {
        const size_t at = s.size();
        s.resize(at + v.size());
        for (size_t i = 0; i < v.size(); ++i) s[at + i] = static_cast<char16_t>(static_cast<unsigned char>(v[i]));
    }
};

struct AsciiOut {
    char* d;
    void put(char c) { *d++ = c; }
    void put(std::string_view v) {
        std::memcpy(d, v.data(), v.size());
        d += v.size();
    }
};

template <typename Int, typename Out>
void appendInteger(Int v, Out& out) {
    char buf[48];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.put({buf, static_cast<size_t>(r.ptr - buf)});
}

// magnitude x 10^-scale exactly, trailing fraction zeros and a bare point dropped.
template <typename Out>
void appendScaled(unsigned __int128 magnitude, bool negative, int scale, Out& out) {
    char digits[40 + 256];  // 2^128 has 39 decimal digits; a damaged scale may reach 255
    int n = 0;
    // 64-bit division when the magnitude fits: 128-bit division is a library call.
    if (magnitude >> 64 == 0) {
        auto small = static_cast<uint64_t>(magnitude);
        do {
            digits[n++] = static_cast<char>('0' + small % 10);
            small /= 10;
        } while (small != 0);
    } else {
        do {
            digits[n++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
            magnitude /= 10;
        } while (magnitude != 0);
    }
    // digits[] holds the number backwards; pad so that the integer part has a digit.
    while (n <= scale) digits[n++] = '0';
    int firstKept = 0;  // lowest digit that survives trimming
    while (firstKept < scale && digits[firstKept] == '0') ++firstKept;
    const bool zero = n == scale + 1 && digits[scale] == '0' && firstKept == scale;
    if (negative && !zero) out.put('-');
    for (int i = n - 1; i >= scale; --i) out.put(digits[i]);
    if (firstKept < scale) {
        out.put('.');
        for (int i = scale - 1; i >= firstKept; --i) out.put(digits[i]);
    }
}

// Significant digits and decimal exponent of v rounded to `precision` digits, trailing
// zeros dropped. The shortest round-trip form is tried first: when it has no more
// digits than asked, it is the rounded value (the value lies far closer to it than
// half a step of the coarser grid), and it is much cheaper than a fixed-precision form.
struct Digits {
    char mantissa[32];
    int count = 0;
    int exponent = 0;
    bool negative = false;
};

void parseScientific(const char* buf, const char* end, Digits& out) {
    const char* p = buf;
    out.negative = *p == '-';
    if (out.negative) ++p;
    out.count = 0;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') out.mantissa[out.count++] = *p;
    int exponent = 0;
    bool negativeExponent = false;
    if (p < end) {
        ++p;
        if (*p == '-' || *p == '+') negativeExponent = *p++ == '-';
        for (; p < end; ++p) exponent = exponent * 10 + (*p - '0');
    }
    out.exponent = negativeExponent ? -exponent : exponent;
    while (out.count > 1 && out.mantissa[out.count - 1] == '0') --out.count;
}

// Normal doubles only: a subnormal's grid is coarse enough to break the argument.
void roundedDigits(double v, int precision, Digits& out) {
    char buf[64];
    std::to_chars_result r{};
    if (std::isnormal(v)) {
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        parseScientific(buf, r.ptr, out);
        if (out.count <= precision) return;
    }
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision - 1);
    parseScientific(buf, r.ptr, out);
}

constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr uint64_t kIntPow10[] = {1,           10,           100,           1000,           10000,
                                  100000,      1000000,      10000000,      100000000,      1000000000,
                                  10000000000, 100000000000, 1000000000000, 10000000000000, 100000000000000,
                                  1000000000000000};

// A double that is a decimal of at most 15 digits with at most 15 after the point, in
// plain notation: m / 10^k for the least k whose nearest integer m gives back v
// exactly. Below 10^15 two such decimals lie more than a rounding step apart, so m is
// the shortest form that reads back as v, which is what the general path prints;
// found by integer arithmetic, with no text printed and read back.
template <typename Out>
bool appendShortDecimal(double v, Out& out) {
    const double a = std::fabs(v);
    if (!(a >= 1e-5 && a < 1e15)) return false;
    for (int k = 0; k <= 15; ++k) {
        const double scaled = a * kPow10[k];
        if (!(scaled < 1e15)) return false;
        const double m = std::nearbyint(scaled);
        if (m / kPow10[k] != a) continue;
        const auto digits = static_cast<uint64_t>(m);
        if (v < 0) out.put('-');
        appendInteger(digits / kIntPow10[k], out);
        if (k > 0) {
            char fraction[16];
            uint64_t f = digits % kIntPow10[k];
            for (int i = k - 1; i >= 0; --i, f /= 10) fraction[i] = static_cast<char>('0' + f % 10);
            int n = k;
            while (n > 0 && fraction[n - 1] == '0') --n;
            if (n > 0) {
                out.put('.');
                out.put({fraction, static_cast<size_t>(n)});
            }
        }
        return true;
    }
    return false;
}

// A binary floating-point number with at most `precision` significant digits: plain
// notation for magnitudes from 0.00001 up to but excluding 1E+15, "1.5E+20" / "2E-07"
// otherwise. The choice is made on the rounded value, so 999999999999999.9 at 15
// digits is "1E+15".
template <typename Float, typename Out>
void appendFloating(Float v, int precision, Out& out) {
    if (std::isnan(v)) return out.put("NaN");
    if (std::isinf(v)) return out.put(v < 0 ? "-Infinity" : "Infinity");
    if (v == 0) return out.put('0');

    Digits d;
    // Single keeps the fixed-precision path: float's coarser grid makes the shortcut unsafe.
    if constexpr (std::is_same_v<Float, double>) {
        if (appendShortDecimal(v, out)) return;
        roundedDigits(v, precision, d);
    } else {
        // A whole number of up to seven digits is exact in a float and is its own form.
        if (std::fabs(v) < 1e7f && v == std::trunc(v)) return appendInteger(static_cast<int32_t>(v), out);
        char buf[64];
        const auto r =
            std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::scientific, precision - 1);
        parseScientific(buf, r.ptr, d);
    }
    const char* mantissa = d.mantissa;
    const int m = d.count;
    const int exponent = d.exponent;

    if (d.negative) out.put('-');
    if (exponent >= -5 && exponent < 15) {
        if (exponent < 0) {
            out.put("0.");
            for (int i = -1; i > exponent; --i) out.put('0');
            out.put({mantissa, static_cast<size_t>(m)});
            return;
        }
        for (int i = 0; i <= exponent; ++i) out.put(i < m ? mantissa[i] : '0');
        if (m > exponent + 1) {
            out.put('.');
            for (int i = exponent + 1; i < m; ++i) out.put(mantissa[i]);
        }
        return;
    }
    out.put(mantissa[0]);
    if (m > 1) {
        out.put('.');
        for (int i = 1; i < m; ++i) out.put(mantissa[i]);
    }
    out.put('E');
    out.put(exponent < 0 ? '-' : '+');
    const int magnitude = std::abs(exponent);
    if (magnitude >= 100) out.put(static_cast<char>('0' + magnitude / 100));
    out.put(static_cast<char>('0' + magnitude / 10 % 10));
    out.put(static_cast<char>('0' + magnitude % 10));
}

template <typename Out>
void appendTwo(int v, Out& out) {
    out.put(static_cast<char>('0' + v / 10 % 10));
    out.put(static_cast<char>('0' + v % 10));
}

template <typename Out>
void appendDate(const Date& d, Out& out) {
    const DateParts p = dateParts(d.days, true);
    const bool hasTime = p.hour != 0 || p.minute != 0 || p.second != 0;
    // Day 0 is the date OLE gives a time without a date.
    const bool timeOnly = p.year == 1899 && p.month == 12 && p.day == 30;
    if (!timeOnly) {
        int year = p.year;  // dateParts keeps it within a few thousand years of day 0
        if (year < 0) {
            out.put('-');
            year = -year;
        }
        if (year < 1000) {  // four digits at least
            appendTwo(year / 100, out);
            appendTwo(year % 100, out);
        } else {
            appendInteger(year, out);
        }
        out.put('-');
        appendTwo(p.month, out);
        out.put('-');
        appendTwo(p.day, out);
        if (!hasTime) return;
        out.put(' ');
    }
    appendTwo(p.hour, out);
    out.put(':');
    appendTwo(p.minute, out);
    out.put(':');
    appendTwo(p.second, out);
}

template <typename Out>
void appendGuid(const Guid& g, Out& out) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // The first three groups are stored little-endian.
    static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    out.put('{');
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.put('-');
        const uint8_t b = g.bytes[static_cast<size_t>(order[i])];
        out.put(hex[b >> 4]);
        out.put(hex[b & 15]);
    }
    out.put('}');
}

// Every form but those of text and bytes.
template <typename Out>
struct ScalarVisitor {
    Out& out;
    void operator()(const Null&) const {}
    void operator()(bool b) const { out.put(b ? "True" : "False"); }
    void operator()(uint8_t x) const { appendInteger(x, out); }
    void operator()(int16_t x) const { appendInteger(x, out); }
    void operator()(int32_t x) const { appendInteger(x, out); }
    void operator()(const Currency& c) const {
        const bool negative = c.scaled < 0;
        // Through 128 bits so that the most negative amount has a magnitude.
        const auto wide = static_cast<__int128>(c.scaled);
        appendScaled(static_cast<unsigned __int128>(negative ? -wide : wide), negative, 4, out);
    }
    void operator()(float f) const { appendFloating(f, 7, out); }
    void operator()(double d) const { appendFloating(d, 15, out); }
    void operator()(const Date& d) const { appendDate(d, out); }
    void operator()(const Guid& g) const { appendGuid(g, out); }
    void operator()(const Decimal& d) const { appendScaled(d.magnitude, d.negative, d.scale, out); }
};

// The form of a value that is neither text, bytes nor a complex column's (those it leaves alone).
template <typename Out>
void appendScalar(const Value& v, Out& out) {
    std::visit(
        [&out](const auto& x) {
            using T = std::remove_cvref_t<decltype(x)>;
            if constexpr (!std::is_same_v<T, std::u16string> && !std::is_same_v<T, Bytes> && !std::is_same_v<T, Complex>)
                ScalarVisitor<Out>{out}(x);
        },
        v.variant());
}

// As Access's datasheet shows them: the values or the file names joined by ", ", and of a
// memo's versions the newest.
void appendComplexText(const Complex& c, std::u16string& out) {
    if (!c.list) return;
    const ComplexList& l = *c.list;
    switch (l.kind) {
        case ComplexKind::MultiValue:
            for (size_t i = 0; i < l.values.size(); ++i) {
                if (i) out += u", ";
                appendValueText(l.values[i], out);
            }
            return;
        case ComplexKind::Attachment:
            for (size_t i = 0; i < l.files.size(); ++i) {
                if (i) out += u", ";
                out += l.files[i].name;
            }
            return;
        case ComplexKind::VersionHistory:
            if (!l.versions.empty()) appendValueText(l.versions.back().text, out);
            return;
    }
}

}  // namespace

void appendValueText(const Value& v, std::u16string& out) {
    if (const auto* s = v.get<std::u16string>()) {
        out += *s;
        return;
    }
    if (const auto* b = v.get<Bytes>()) {
        out += u"[二进制数据 ";
        Utf16Out sink{out};
        appendInteger(b->size(), sink);
        out += u" 字节]";
        return;
    }
    if (const auto* c = v.get<Complex>()) {
        appendComplexText(*c, out);
        return;
    }
    Utf16Out sink{out};
    appendScalar(v, sink);
}

char* writeScalarText(const Value& v, char* d) {
    AsciiOut sink{d};
    appendScalar(v, sink);
    return sink.d;
}

std::u16string valueText(const Value& v) {
    std::u16string s;
    appendValueText(v, s);
    return s;
}

}  // namespace morvela::text

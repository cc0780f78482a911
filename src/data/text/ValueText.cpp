// The value text forms. Everything is appended straight into the caller's buffer with
// no allocation of its own, since the writer calls this once per cell of a table that
// may hold millions of records. Numbers go through std::to_chars, which ignores the
// locale: a document written on a machine with a decimal comma still reads "12.5".
#include "data/text/ValueText.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "data/text/DumpForm.h"

namespace morvela::text {

namespace {

void appendAscii(std::string_view s, std::u16string& out) {
    const size_t at = out.size();
    out.resize(at + s.size());
    for (size_t i = 0; i < s.size(); ++i) out[at + i] = static_cast<char16_t>(static_cast<unsigned char>(s[i]));
}

template <typename Int>
void appendInteger(Int v, std::u16string& out) {
    char buf[48];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    appendAscii({buf, static_cast<size_t>(r.ptr - buf)}, out);
}

// magnitude x 10^-scale exactly, trailing fraction zeros and a bare point dropped.
void appendScaled(unsigned __int128 magnitude, bool negative, int scale, std::u16string& out) {
    char digits[40 + 256];  // 2^128 has 39 decimal digits; a damaged scale may reach 255
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    // digits[] holds the number backwards; pad so that the integer part has a digit.
    while (n <= scale) digits[n++] = '0';
    int firstKept = 0;  // lowest digit that survives trimming
    while (firstKept < scale && digits[firstKept] == '0') ++firstKept;
    const bool zero = n == scale + 1 && digits[scale] == '0' && firstKept == scale;
    if (negative && !zero) out += u'-';
    for (int i = n - 1; i >= scale; --i) out += static_cast<char16_t>(digits[i]);
    if (firstKept < scale) {
        out += u'.';
        for (int i = scale - 1; i >= firstKept; --i) out += static_cast<char16_t>(digits[i]);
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

// A binary floating-point number with at most `precision` significant digits: plain
// notation for magnitudes from 0.00001 up to but excluding 1E+15, "1.5E+20" / "2E-07"
// otherwise. The choice is made on the rounded value, so 999999999999999.9 at 15
// digits is "1E+15".
template <typename Float>
void appendFloating(Float v, int precision, std::u16string& out) {
    if (std::isnan(v)) return appendAscii("NaN", out);
    if (std::isinf(v)) return appendAscii(v < 0 ? "-Infinity" : "Infinity", out);
    if (v == 0) return appendAscii("0", out);

    Digits d;
    // Single keeps the fixed-precision path: float's coarser grid makes the shortcut unsafe.
    if constexpr (std::is_same_v<Float, double>) {
        roundedDigits(v, precision, d);
    } else {
        char buf[64];
        const auto r =
            std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::scientific, precision - 1);
        parseScientific(buf, r.ptr, d);
    }
    const char* mantissa = d.mantissa;
    const int m = d.count;
    const int exponent = d.exponent;

    if (d.negative) out += u'-';
    if (exponent >= -5 && exponent < 15) {
        if (exponent < 0) {
            out += u"0.";
            for (int i = -1; i > exponent; --i) out += u'0';
            for (int i = 0; i < m; ++i) out += static_cast<char16_t>(mantissa[i]);
            return;
        }
        for (int i = 0; i <= exponent; ++i) out += static_cast<char16_t>(i < m ? mantissa[i] : '0');
        if (m > exponent + 1) {
            out += u'.';
            for (int i = exponent + 1; i < m; ++i) out += static_cast<char16_t>(mantissa[i]);
        }
        return;
    }
    out += static_cast<char16_t>(mantissa[0]);
    if (m > 1) {
        out += u'.';
        for (int i = 1; i < m; ++i) out += static_cast<char16_t>(mantissa[i]);
    }
    out += u'E';
    out += exponent < 0 ? u'-' : u'+';
    const int magnitude = std::abs(exponent);
    if (magnitude >= 100) out += static_cast<char16_t>(u'0' + magnitude / 100);
    out += static_cast<char16_t>(u'0' + magnitude / 10 % 10);
    out += static_cast<char16_t>(u'0' + magnitude % 10);
}

void appendTwo(int v, std::u16string& out) {
    out += static_cast<char16_t>(u'0' + v / 10 % 10);
    out += static_cast<char16_t>(u'0' + v % 10);
}

void appendDate(const Date& d, std::u16string& out) {
    const DateParts p = dateParts(d.days, true);
    const bool hasTime = p.hour != 0 || p.minute != 0 || p.second != 0;
    // Day 0 is the date OLE gives a time without a date.
    const bool timeOnly = p.year == 1899 && p.month == 12 && p.day == 30;
    if (!timeOnly) {
        int year = p.year;  // dateParts keeps it within a few thousand years of day 0
        if (year < 0) {
            out += u'-';
            year = -year;
        }
        if (year < 1000) {  // four digits at least
            appendTwo(year / 100, out);
            appendTwo(year % 100, out);
        } else {
            appendInteger(year, out);
        }
        out += u'-';
        appendTwo(p.month, out);
        out += u'-';
        appendTwo(p.day, out);
        if (!hasTime) return;
        out += u' ';
    }
    appendTwo(p.hour, out);
    out += u':';
    appendTwo(p.minute, out);
    out += u':';
    appendTwo(p.second, out);
}

void appendGuid(const Guid& g, std::u16string& out) {
    static constexpr char16_t hex[] = u"0123456789ABCDEF";
    // The first three groups are stored little-endian.
    static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    out += u'{';
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += u'-';
        const uint8_t b = g.bytes[static_cast<size_t>(order[i])];
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    out += u'}';
}

}  // namespace

void appendValueText(const Value& v, std::u16string& out) {
    struct Visitor {
        std::u16string& out;
        void operator()(const Null&) const {}
        void operator()(bool b) const { out += b ? u"True" : u"False"; }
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
        void operator()(const std::u16string& s) const { out += s; }
        void operator()(const Bytes& b) const {
            out += u"[二进制数据 ";
            appendInteger(b.size(), out);
            out += u" 字节]";
        }
        void operator()(const Guid& g) const { appendGuid(g, out); }
        void operator()(const Decimal& d) const { appendScaled(d.magnitude, d.negative, d.scale, out); }
        // As Access's datasheet shows them: the values or the file names joined by ", ",
        // and of a memo's versions the newest.
        void operator()(const Complex& c) const {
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
    };
    std::visit(Visitor{out}, v.variant());
}

std::u16string valueText(const Value& v) {
    std::u16string s;
    appendValueText(v, s);
    return s;
}

}  // namespace morvela::text

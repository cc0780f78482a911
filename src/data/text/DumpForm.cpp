// SPDX-License-Identifier: MIT
#include "data/text/DumpForm.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <span>
#include <vector>

#include "data/Attachment.h"
#include "data/jet/crypto/Primitives.h"
#include "data/text/Utf.h"

namespace morvela::text {

namespace {

// Turns values, column descriptions and whole tables into JSON text. dumpValue chooses a formatter
// by the type a Value holds; a complex value goes to complexList, which calls dumpValue again for
// its items, so the two recurse. dumpTable walks the recordset, formats the rows through dumpRow,
// and then joins head, rows and end. When the pieces are called separately, dumpHead comes first,
// then the rows from index 0, then dumpEnd, because the head leaves both the rows array and the
// outer object open.
std::string decimalDigits(unsigned __int128 v) {
    if (v == 0) return "0";
    std::string s;
    while (v > 0) {
        s += static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    }
    return {s.rbegin(), s.rend()};
}

// magnitude x 10^-scale as a trimmed exact decimal.
std::string scaledText(unsigned __int128 magnitude, bool negative, int scale) {
    std::string digits = decimalDigits(magnitude);
    if (scale > 0) {
        // Pads with zeros so that a digit stands before the point: 5 at scale 4 becomes 00005 and
        // then 0.0005.
        if (static_cast<int>(digits.size()) <= scale) digits.insert(0, static_cast<size_t>(scale) - digits.size() + 1, '0');
        digits.insert(digits.size() - static_cast<size_t>(scale), 1, '.');
        while (digits.back() == '0') digits.pop_back();
        // Trimming can leave a bare point: 30000 at scale 4 goes from 3.0000 to 3. and then 3. At
        // scale 0 nothing is trimmed, since the zeros of 100 count.
        if (digits.back() == '.') digits.pop_back();
    }
    // Comparing after the trim catches every zero, as 0.0000 has become 0 by now, so no -0 is
    // printed.
    if (negative && digits != "0") digits.insert(0, 1, '-');
    return digits;
}

void appendHex(const Bytes& b, std::string& out) {
    static const char* hex = "0123456789abcdef";
    out += "hex:";
    const size_t n = std::min<size_t>(b.size(), 64);
    for (size_t i = 0; i < n; ++i) {
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    // Only a cut value carries its length; exactly 64 bytes print in full without a suffix.
    if (b.size() > 64) out += "...(" + std::to_string(b.size()) + " bytes)";
}

// Days from 1970-01-01 to a Gregorian date, negative before it: 1899-12-30 gives -25569. Years are
// counted from March, which puts the leap day last, so month lengths need no leap-year case.
int64_t daysFromCivil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Rounds down for negative years as well, which keeps yoe within 0-399 and its unsigned cast
    // valid.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // March is month 0 here. December is month 9, with (153 * 9 + 2) / 5 = 275 days before it, so
    // 30 December is day 304.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, with the same March-based years and 400-year eras of 146097 days.
void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365: day 109511 of an era gives 109438 / 365 =
    // year 299.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close a year that began the March before, so they belong to the next
    // calendar year.
    y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

}  // namespace

DateParts dateParts(double oleDays, bool roundToSecond) {
    DateParts p;
    // Keeps the conversions to integers below in range; NaN, infinities and larger values return
    // the default parts, 1899-12-30 at midnight.
    if (!std::isfinite(oleDays) || std::fabs(oleDays) > 3.0e6) return p;
    // Truncation goes toward zero and the fraction loses its sign, so the time runs forward from
    // midnight on negative days too: -1.25 is day -1 at 06:00.
    double whole = std::trunc(oleDays);
    const double unit = roundToSecond ? 86400.0 : 86400000.0;
    auto ticks = static_cast<int64_t>(std::llround(std::fabs(oleDays - whole) * unit));
    const auto perDay = static_cast<int64_t>(unit);
    if (ticks >= perDay) {  // rounding carried into the next day (away from zero for negatives)
        ticks -= perDay;
        whole += oleDays < 0 ? -1 : 1;
    }
    const int64_t epoch = daysFromCivil(1899, 12, 30);
    civilFromDays(epoch + static_cast<int64_t>(whole), p.year, p.month, p.day);
    // Both roundings continue in milliseconds, so one split serves them; whole seconds leave
    // millisecond 0.
    int64_t ms = roundToSecond ? ticks * 1000 : ticks;
    p.hour = static_cast<int>(ms / 3600000);
    ms %= 3600000;
    p.minute = static_cast<int>(ms / 60000);
    ms %= 60000;
    p.second = static_cast<int>(ms / 1000);
    p.millisecond = static_cast<int>(ms % 1000);
    return p;
}

std::string jsonString(std::u16string_view s) {
    const std::string u = toUtf8(s);
    std::string out = "\"";
    for (const char ch : u) {
        // As a signed char, a byte of a multi-byte UTF-8 sequence would be negative and pass the
        // control character test below. Unsigned, it is copied through unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

namespace {

// An attachment: its name and type, and the size and SHA-256 of the decoded file bytes.
std::string attachmentObject(const AttachedFile& f) {
    // The size and the hash are both taken from these decoded bytes.
    const Bytes bytes = attachmentFileBytes(f);
    jet::crypto::Hash sha256(jet::crypto::HashAlgorithm::Sha256);
    uint8_t digest[jet::crypto::kMaxDigest];
    sha256.digest(bytes, {}, digest);
    std::string hash;
    static const char* hex = "0123456789abcdef";
    // The buffer has room for the largest digest; only the first size() bytes belong to this one.
    for (const unsigned char b : std::span(digest, sha256.size())) {
        hash += hex[b >> 4];
        hash += hex[b & 15];
    }
    std::string s = "{\"name\":" + jsonString(f.name) + ",\"type\":" + jsonString(f.type) +
                    ",\"size\":" + std::to_string(bytes.size()) + ",\"sha256\":\"" + hash + "\"";
    if (f.url) s += ",\"url\":" + jsonString(*f.url);
    // dumpValue returns a finished JSON token, quotes included, so none are added here.
    if (f.timeStamp) s += ",\"timeStamp\":" + dumpValue(Value(*f.timeStamp));
    if (f.flags) s += ",\"flags\":" + std::to_string(*f.flags);
    return s + "}";
}

}  // namespace

// A complex field's list: values, attachment objects, or {"value","modified"} per version.
std::string complexList(const ComplexList& l) {
    std::string s = "[";
    const auto separate = [&s] {
        // A length of 1 means only the opening bracket is there. All three loops share this test,
        // so commas stay right whichever lists are empty.
        if (s.size() > 1) s += ',';
    };
    for (const auto& v : l.values) {
        separate();
        s += dumpValue(v);
    }
    for (const auto& f : l.files) {
        separate();
        s += attachmentObject(f);
    }
    for (const auto& v : l.versions) {
        separate();
        s += "{\"value\":" + dumpValue(v.text) + ",\"modified\":" + dumpValue(v.modified) + "}";
    }
    return s + "]";
}

std::string dumpValue(const Value& v) {
    struct Visitor {
        std::string operator()(const Null&) const { return "null"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(uint8_t x) const { return std::to_string(x); }
        std::string operator()(int16_t x) const { return std::to_string(x); }
        std::string operator()(int32_t x) const { return std::to_string(x); }
        std::string operator()(const Currency& c) const {
            const bool neg = c.scaled < 0;
            // Widened before negating, because the lowest int64_t has no positive counterpart in
            // 64 bits. The scale is 4: -12500 prints as -1.25.
            const auto mag = neg ? static_cast<unsigned __int128>(-(static_cast<__int128>(c.scaled)))
                                 : static_cast<unsigned __int128>(c.scaled);
            return "\"" + scaledText(mag, neg, 4) + "\"";
        }
        // Kept apart from double: 0.1f prints as 0.1, while widened it would show the digits of
        // its binary error.
        std::string operator()(float f) const {
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, f);
            // to_chars writes no terminating NUL, so the end comes from r.ptr.
            return "\"" + std::string(buf, r.ptr) + "\"";
        }
        std::string operator()(double d) const {
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, d);
            return "\"" + std::string(buf, r.ptr) + "\"";
        }
        std::string operator()(const Date& d) const {
            const DateParts p = dateParts(d.days, false);
            char buf[64];
            std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                          p.second);
            std::string s = buf;
            // The fraction appears only when it is not zero, so whole seconds keep the short form.
            if (p.millisecond != 0) {
                std::snprintf(buf, sizeof buf, ".%03d", p.millisecond);
                s += buf;
            }
            return s + "\"";
        }
        std::string operator()(const std::u16string& s) const { return jsonString(s); }
        std::string operator()(const Bytes& b) const {
            std::string s = "\"";
            appendHex(b, s);
            return s + "\"";
        }
        std::string operator()(const Guid& g) const {
            const auto& b = g.bytes;
            char buf[64];
            // The first three groups are stored little-endian, hence the reversed indexes; the
            // last eight bytes print in stored order.
            std::snprintf(buf, sizeof buf, "\"{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}\"", b[3],
                          b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
            return buf;
        }
        std::string operator()(const Decimal& d) const {
            return "\"" + scaledText(d.magnitude, d.negative, d.scale) + "\"";
        }
        // A missing list prints null, an empty one [].
        std::string operator()(const Complex& c) const { return c.list ? complexList(*c.list) : "null"; }
    };
    return std::visit(Visitor{}, v.variant());
}

std::string columnEntry(const FieldInfo& info) {
    int type = static_cast<int>(info.type);
    if (info.type == DataType::Decimal) type = 16;
    // Comes last so that the file's own code overrides the Decimal mapping too.
    if (info.fileType != 0) type = info.fileType;  // an Access column's own code (19, 18, a calculated's)
    std::string s = "{\"name\":" + jsonString(info.name) + ",\"type\":" + std::to_string(type);
    if (!info.complexKind.empty()) s += ",\"complex\":" + jsonString(fromUtf8(info.complexKind));
    if (info.resultType != 0) s += ",\"calculated\":true,\"resultType\":" + std::to_string(info.resultType);
    return s + "}";
}

void dumpHead(Recordset& rs, const std::u16string& name, int64_t rowCount, std::string& out) {
    auto& fields = rs.Fields();
    out += "{\"name\":" + jsonString(name) + ",\"columns\":[";
    for (int i = 0; i < fields.Count(); ++i) {
        if (i) out += ',';
        out += columnEntry(fields(i).Info());
    }
    out += "],\"rowCount\":" + std::to_string(rowCount) + ",\"rows\":[";
}

void dumpRow(std::span<const Value> values, int64_t index, std::string& out) {
    out += index ? ",\n[" : "\n[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += dumpValue(values[i]);
    }
    out += ']';
}

void dumpEnd(std::string& out) { out += "]}\n"; }

void dumpTable(Recordset& rs, const std::u16string& name, std::string& out) {
    auto& fields = rs.Fields();
    // One row buffer is reused; each field is assigned anew for every record.
    std::vector<Value> row(static_cast<size_t>(fields.Count()));
    std::string rows;
    int64_t rowCount = 0;
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
        for (int i = 0; i < fields.Count(); ++i) row[static_cast<size_t>(i)] = fields(i).Value();
        dumpRow(row, rowCount++, rows);
    }
    // The head states the row count before the rows, so they are collected in a separate string
    // and counted first.
    dumpHead(rs, name, rowCount, out);
    out += rows;
    dumpEnd(out);
}

}  // namespace morvela::text

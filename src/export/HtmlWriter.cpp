// The document writer. The hot path reuses one UTF-16 scratch buffer for the value
// text of a cell and escapes and encodes it in one pass into the output file's block
// buffer: nothing is allocated per cell once the buffers have grown.
#include "export/HtmlWriter.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "data/text/ValueText.h"
#include "data/text/Utf.h"

namespace morvela::exporting {

namespace {

constexpr char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool startsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (asciiLower(text[i]) != prefix[i]) return false;
    return true;
}

// The value's text: a reference to the stored text where there is one, else the
// scratch buffer filled with its text form.
std::u16string_view textOf(const Value& v, std::u16string& scratch) {
    if (const auto* s = v.get<std::u16string>()) return *s;
    scratch.clear();
    text::appendValueText(v, scratch);
    return scratch;
}

void writeTitled(OutputFile& out, std::string_view open, std::u16string_view text, std::string_view close) {
    out.appendAscii(open);
    out.appendEscaped(text);
    out.appendAscii(close);
    out.endLine();
}

}  // namespace

int32_t rowsPerTable(const std::u16string& text) {
    // Read the way a number in a text box is read: blanks are skipped anywhere, and
    // the number ends at the first character that cannot continue it ("5 rows" is 5).
    std::string number;
    bool digits = false, point = false, exponent = false;
    for (const char16_t c : text) {
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') continue;
        if (c >= u'0' && c <= u'9') {
            number += static_cast<char>(c);
            digits = true;
        } else if ((c == u'+' || c == u'-') && (number.empty() || number.back() == 'e')) {
            number += static_cast<char>(c);
        } else if (c == u'.' && !point && !exponent) {
            number += '.';
            point = true;
        } else if ((c == u'e' || c == u'E') && digits && !exponent) {
            number += 'e';
            exponent = true;
        } else {
            break;
        }
    }
    while (!number.empty() && (number.back() == 'e' || number.back() == '+' || number.back() == '-')) {
        if (number.back() == 'e') exponent = false;
        number.pop_back();
    }
    double value = 0;
    if (digits) {
        const char* begin = number.data();
        if (*begin == '+') ++begin;
        const auto r = std::from_chars(begin, number.data() + number.size(), value);
        if (r.ec == std::errc::result_out_of_range) value = HUGE_VAL;
    }
    // Half to even, as the conversion to a 32-bit integer rounds.
    double rounded = std::floor(value);
    const double fraction = value - rounded;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0)) rounded += 1;
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0))
        throw std::overflow_error("rows per table out of range: " + text::toUtf8(text));
    return static_cast<int32_t>(rounded);
}

void appendEscaped(std::u16string_view text, std::u16string& out) {
    for (const char16_t c : text) {
        switch (c) {
            case u'&': out += u"&amp;"; break;
            case u'<': out += u"&lt;"; break;
            case u'>': out += u"&gt;"; break;
            case u'"': out += u"&quot;"; break;
            case u'\'': out += u"&#39;"; break;
            default: out += c;
        }
    }
}

bool isSafeLink(std::u16string_view value) {
    if (value.empty()) return true;
    size_t i = 0;
    while (i < value.size() && value[i] == u' ') ++i;
    const std::u16string_view rest = value.substr(i);
    for (const std::u16string_view scheme : {u"http://", u"https://", u"ftp://", u"mailto:"})
        if (startsWithNoCase(rest, scheme)) return true;
    return false;
}

WriteResult writeDocument(const TableSettings& settings, Recordset& frs, int32_t nn, OutputFile& out,
                          const Progress& progress) {
    std::vector<int> selected;
    for (size_t p = 0; p < settings.columns.size(); ++p)
        if (settings.columns[p].selected) selected.push_back(static_cast<int>(p));
    if (selected.empty()) return WriteResult::NothingSelected;

    out.appendAscii("<html>");
    out.endLine();
    out.appendAscii("<head>");
    out.endLine();
    writeTitled(out, "<title>", settings.title, "</title>");
    out.appendAscii("<meta http-equiv='Content-Type' content='text/html; charset=gb2312'>");
    out.endLine();
    out.appendAscii("</head>");
    out.endLine();
    out.appendAscii("<body>");
    out.endLine();
    out.append(u"<p> 共有");
    char count[16];
    const auto r = std::to_chars(count, count + sizeof count, nn);
    out.appendAscii({count, static_cast<size_t>(r.ptr - count)});
    out.append(u"条记录!!!");
    out.endLine();

    auto& fields = frs.Fields();
    std::u16string scratch;
    int64_t written = 0;
    frs.MoveFirst();
    while (!frs.Eof()) {
        out.appendAscii("<table border=1 align=center>");
        out.endLine();
        writeTitled(out, "<caption>", settings.title, "</caption>");
        for (const int p : selected) writeTitled(out, "<th>", settings.columns[static_cast<size_t>(p)].header, "</th>");
        // Read per table, after its headers: an out-of-range number fails here.
        const int32_t rows = std::max<int32_t>(1, rowsPerTable(settings.rowsPerTable));
        for (int32_t j = 1; j <= rows; ++j) {
            out.appendAscii("<tr>");
            out.endLine();
            for (const int p : selected) {
                const std::u16string_view v = textOf(fields(p).Value(), scratch);
                if (settings.columns[static_cast<size_t>(p)].link && isSafeLink(v)) {
                    out.appendAscii("<td><a href='");
                    out.appendEscaped(v);
                    out.appendAscii("'>");
                    out.appendEscaped(v);
                    out.appendAscii("</a></td>");
                } else {
                    out.appendAscii("<td>");
                    out.appendEscaped(v);
                    out.appendAscii("</td>");
                }
                out.endLine();
            }
            frs.MoveNext();
            ++written;
            if (progress && !progress(written)) {
                out.discard();
                return WriteResult::Cancelled;
            }
            if (frs.Eof()) break;
        }
        out.appendAscii("</table>");
        out.endLine();
    }
    out.appendAscii("</body>");
    out.endLine();
    out.appendAscii("</html>");
    out.endLine();
    return WriteResult::Written;
}

std::optional<WriteResult> writeAndClose(const TableSettings& settings, Recordset& frs, int32_t nn, OutputFile& out,
                                         ui::Dialogs& dialogs, const Progress& progress, std::string* cause) {
    try {
        const WriteResult result = writeDocument(settings, frs, nn, out, progress);
        out.close();
        return result;
    } catch (const std::exception& e) {
        if (cause) *cause = e.what();
    }
    try {
        out.close();  // keeps what was written
    } catch (const std::exception&) {
        // The write already failed and is reported below.
    }
    dialogs.message(kWriteFailed);
    return std::nullopt;
}

}  // namespace morvela::exporting

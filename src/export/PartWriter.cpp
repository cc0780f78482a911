// SPDX-License-Identifier: MIT
// The document from a table's parts, run by OrderedParts: a worker fills a part with
// its rows encoded (the offset of each row kept); the calling thread takes the parts
// in order and writes their rows with a table's opening before every R-th row.
// Text already in code page 936 is copied as it passes, Jet 4 text is encoded from the
// page, and only other values are given their text form.
#include "export/PartWriter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include "data/OrderedParts.h"
#include "data/io/Cores.h"
#include "data/jet/ColumnValue.h"
#include "data/text/CodePage.h"
#include "data/text/ValueText.h"
#include "export/DocumentBytes.h"

namespace morvela::exporting {

namespace {

// The source sheds the pages read every so many parts (four megabytes of a Jet file).
constexpr uint32_t kShedParts = 16;

void escapedLine(DocumentBytes& out, std::string_view open, std::u16string_view text, std::string_view close) {
    out.ascii(open);
    out.encoded(text, true);
    out.ascii(close);
}

struct Slot {
    DocumentBytes bytes;
    std::vector<size_t> rowStarts;  // where each row's "<tr>" begins
    int64_t complete = 0;           // rows ended (a failure may leave the last unfinished)
    std::exception_ptr error;       // the part ends where its reading failed
};

// One worker's reading and encoding of a part into a slot.
class PartEncoder {
public:
    PartEncoder(std::unique_ptr<PartReader> reader, const std::vector<std::pair<int, bool>>& cells,
                const FormMarkup& form, bool utf8)
        : reader_(std::move(reader)), cells_(cells), rowClose_(form.rowClose), utf8_(utf8) {
        size_t fields = 0;
        for (const auto& c : cells_) fields = std::max(fields, static_cast<size_t>(c.first) + 1);
        values_.resize(fields);
    }

    void encode(size_t part, Slot& s, const std::atomic<bool>& stopped) {
        s.bytes.setUtf8(utf8_);
        s.bytes.clear();
        s.rowStarts.clear();
        s.complete = 0;
        s.error = readPart(*reader_, part, stopped, [&](RowId row) {
            s.rowStarts.push_back(s.bytes.size());
            s.bytes.ascii("<tr>\r\n");
            for (const auto& [field, link] : cells_) cell(row, field, link, s.bytes);
            if (!rowClose_.empty()) {
                s.bytes.ascii(rowClose_);
                s.bytes.ascii("\r\n");
            }
            ++s.complete;
        });
    }

private:
    void cell(RowId row, int field, bool link, DocumentBytes& out) {
        StoredText st;
        if (reader_->readStored(row, field, st)) {
            if (link) {
                // The rule reads the text; the cell is still written from the bytes.
                decode(st, text_);
                if (!isSafeLink(text_)) {
                    textCell(text_, false, out);
                    return;
                }
                const size_t at = out.size();
                out.ascii("<td><a href='");
                if (stored(st, out)) {
                    out.ascii("'>");
                    stored(st, out);
                    out.ascii("</a></td>\r\n");
                    return;
                }
                out.truncate(at);
                textCell(text_, true, out);
                return;
            }
            out.ascii("<td>");
            if (!stored(st, out)) out.encoded(decoded(st), true);
            out.ascii("</td>\r\n");
            return;
        }
        Value& v = values_[static_cast<size_t>(field)];
        reader_->read(row, field, v);
        if (const auto* s = v.get<std::u16string>()) {
            textCell(*s, link && isSafeLink(*s), out);
        } else if (v.isNull()) {
            out.ascii(link ? "<td><a href=''></a></td>\r\n" : "<td></td>\r\n");
        } else if (link || v.is<Bytes>() || v.is<Complex>()) {
            // In a link column any value's text is the address, under the same rule.
            text_.clear();
            text::appendValueText(v, text_);
            textCell(text_, link && isSafeLink(text_), out);
        } else {
            // Numbers, dates and the like: ASCII without markup.
            char* d = out.reserve(text::kMaxScalarText + 16);
            std::memcpy(d, "<td>", 4);
            d = text::writeScalarText(v, d + 4);
            std::memcpy(d, "</td>\r\n", 7);
            out.commit(d + 7);
        }
    }

    static void textCell(std::u16string_view t, bool link, DocumentBytes& out) {
        if (link) {
            escapedLine(out, "<td><a href='", t, "'>");
            escapedLine(out, "", t, "</a></td>\r\n");
        } else {
            escapedLine(out, "<td>", t, "</td>\r\n");
        }
    }

    // The stored text escaped into out straight from its bytes where they allow it;
    // false, having written nothing, where it must be decoded first.
    bool stored(const StoredText& st, DocumentBytes& out) {
        constexpr size_t kDirect = 1 << 16;  // larger values go through chunks of text
        const uint8_t* p = st.data;
        size_t n = st.size;
        if (utf8_) {
            if (n <= kDirect && st.form == StoredText::Form::Jet4 && !(n >= 2 && p[0] == 0xFF && p[1] == 0xFE))
                return commit(out, encode936::utf8FromUtf16Le(p, n / 2, true,
                                                              out.reserve(n / 2 * encode936::kMaxBytesPerUnit)));
        } else if (n <= kDirect && st.form == StoredText::Form::Bytes) {
            char* d = out.reserve(n * encode936::kMaxBytesPerUnit);
            if (st.codePage == 936) {
                if (char* end = encode936::copy936(p, n, true, d)) return commit(out, end);
            } else if (st.codePage == 0) {
                return commit(out, encode936::fromLatin1(p, n, true, d));
            }
        } else if (n <= kDirect && st.form == StoredText::Form::Jet4) {
            if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
                if (char* end = encode936::fromJet4Compressed(p, n, true, out.reserve(n * encode936::kMaxBytesPerUnit)))
                    return commit(out, end);
            } else {
                return commit(out,
                              encode936::fromUtf16Le(p, n / 2, true, out.reserve(n / 2 * encode936::kMaxBytesPerUnit)));
            }
        }
        return false;
    }

    static bool commit(DocumentBytes& out, char* end) {
        out.commit(end);
        return true;
    }

    const std::u16string& decoded(const StoredText& st) {
        decode(st, text_);
        return text_;
    }

    // The text a read() of the value gives.
    static void decode(const StoredText& st, std::u16string& out) {
        out.clear();
        if (st.form == StoredText::Form::Jet4) return jet::decodeJet4Text(st.data, st.size, out);
        static const text::CodePage* const cp936 = text::CodePage::get(936);
        const text::CodePage* cp = st.codePage == 936 ? cp936
                                   : st.codePage != 0 ? text::CodePage::get(st.codePage)
                                                      : nullptr;
        const std::string_view bytes(reinterpret_cast<const char*>(st.data), st.size);
        if (cp != nullptr) return cp->decode(bytes, out);
        out.resize(st.size);
        for (size_t i = 0; i < st.size; ++i) out[i] = st.data[i];
    }

    std::unique_ptr<PartReader> reader_;
    const std::vector<std::pair<int, bool>>& cells_;
    std::string_view rowClose_;
    bool utf8_;
    std::vector<Value> values_;
    std::u16string text_;
};

}  // namespace

unsigned defaultPartWorkers() {
    const unsigned cores = io::usableCores();
    return cores > 1 ? cores - 1 : 1;
}

std::optional<WriteResult> writeInParts(const TableSettings& settings, const std::vector<int>& selected,
                                        Recordset& frs, int32_t nn, OutputFile& out, const Progress& progress,
                                        unsigned workers, const DocumentForm& documentForm) {
    const FormMarkup form = markupOf(documentForm);
    TableSource& source = frs.Source();
    const size_t parts = source.partCount();
    if (parts == 0 || parts >= OrderedParts<Slot>::kMaxParts) return std::nullopt;
    int32_t rows = 0;
    try {
        rows = std::max<int32_t>(1, rowsPerTable(settings.rowsPerTable));
    } catch (const std::overflow_error&) {
        return std::nullopt;
    }
    std::vector<std::pair<int, bool>> cells;
    for (const int p : selected) cells.emplace_back(p, settings.columns[static_cast<size_t>(p)].link);
    workers = static_cast<unsigned>(std::min<size_t>(workers, parts));
    std::vector<std::unique_ptr<PartEncoder>> encoders;
    for (unsigned i = 0; i < std::max(1u, workers); ++i) {
        auto reader = source.partReader();
        if (!reader) {
            if (i == 0) return std::nullopt;
            workers = i;
            break;
        }
        encoders.push_back(std::make_unique<PartEncoder>(std::move(reader), cells, form, documentForm.utf8));
    }

    const auto line = [](DocumentBytes& b, std::string_view ascii) {
        if (ascii.empty()) return;
        b.ascii(ascii);
        b.ascii("\r\n");
    };
    // Everything before the first table, with the record-count line.
    const auto head = [&](DocumentBytes& markup, int64_t records) {
        markup.clear();
        markup.setUtf8(documentForm.utf8);
        line(markup, form.doctype);
        markup.ascii("<html>\r\n<head>\r\n");
        escapedLine(markup, "<title>", settings.title, "</title>\r\n");
        line(markup, form.meta);
        markup.ascii("</head>\r\n<body>\r\n");
        std::u16string count = u"<p> 共有";
        for (const char c : std::to_string(records)) count += static_cast<char16_t>(c);
        markup.encoded(count + u"条记录!!!", false);
        line(markup, form.countClose);
        if (form.countClose.empty()) markup.ascii("\r\n");
    };
    // Not counted yet: the records are counted as they are written, and the head goes
    // in last, into room the size of the file's own count (moved when that is wrong).
    const bool countedLast = nn == kCountUnknown;
    if (countedLast && !out.canPlaceHeadLater()) return std::nullopt;
    DocumentBytes markup;
    if (countedLast) {
        head(markup, std::clamp<int64_t>(source.countGuess(), 0, INT32_MAX));
        out.leaveRoomForHead(markup.size());
    } else {
        head(markup, nn);
        out.appendBytes(markup.view());
    }
    // The opening of every table: its caption and the selected headers.
    DocumentBytes opening;
    opening.setUtf8(documentForm.utf8);
    line(opening, form.tableOpen);
    escapedLine(opening, "<caption>", settings.title, "</caption>\r\n");
    line(opening, form.headerRowOpen);
    for (const int p : selected)
        escapedLine(opening, "<th>", settings.columns[static_cast<size_t>(p)].header, "</th>\r\n");
    line(opening, form.headerRowClose);

    // Without threads the calling thread encodes each part as it takes it.
    OrderedParts<Slot> pipe(parts, workers,
                            [&encoders](unsigned worker, size_t part, Slot& s, const std::atomic<bool>& stopped) {
                                encoders[worker]->encode(part, s, stopped);
                            });
    int64_t written = 0;  // rows begun, each in its table
    for (uint32_t k = 0; k < parts; ++k) {
        Slot& s = pipe.take(k);
        const std::string_view bytes = s.bytes.view();
        size_t from = 0;
        const auto count = static_cast<int64_t>(s.rowStarts.size());
        // The rows that open a table: every R-th of the document.
        for (int64_t g = (written + rows - 1) / rows * rows; g < written + count; g += rows) {
            const size_t at = s.rowStarts[static_cast<size_t>(g - written)];
            out.appendBytes(bytes.substr(from, at - from));
            if (g > 0) out.appendBytes("</table>\r\n");
            out.appendBytes(opening.view());
            from = at;
        }
        out.appendBytes(bytes.substr(from));
        const int64_t done = written + s.complete;
        written += count;
        if (s.error) {
            const std::exception_ptr error = s.error;
            pipe.stop();
            std::rethrow_exception(error);
        }
        pipe.release(k);
        if ((k + 1) % kShedParts == 0) source.shed();
        if (progress && count > 0 && !progress(done)) {
            pipe.stop();
            out.discard();
            return WriteResult::Cancelled;
        }
    }
    pipe.stop();
    out.appendBytes(written > 0 ? "</table>\r\n</body>\r\n</html>\r\n" : "</body>\r\n</html>\r\n");
    if (countedLast) {
        head(markup, std::min<int64_t>(written, INT32_MAX));  // as RecordCount gives it
        out.placeHead(markup.view());
    }
    frs.WalkedToEnd(written);
    return WriteResult::Written;
}

}  // namespace morvela::exporting

// SPDX-License-Identifier: MIT
// The document writer. A table whose source reads in parts is written by PartWriter,
// its readers on worker threads; any other recordset (an encoded file, a table in
// memory) is walked here. The hot path reuses one UTF-16 scratch buffer for the value
// text of a cell and escapes and encodes it in one pass: nothing is allocated per cell
// once the buffers have grown.
#include "export/HtmlWriter.h"

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "data/text/Utf.h"
#include "data/text/ValueText.h"
#include "export/DocumentBytes.h"
#include "export/PartWriter.h"

namespace morvela::exporting {

namespace {

// The value's text: a reference to the stored text where there is one, else the
// scratch buffer filled with its text form.
std::u16string_view textOf(const Value& v, std::u16string& scratch) {
    if (const auto* s = v.get<std::u16string>()) return *s;
    scratch.clear();
    text::appendValueText(v, scratch);
    return scratch;
}

}  // namespace

double textBoxNumber(std::u16string_view text) {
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
    while (!number.empty() && (number.back() == 'e' || number.back() == '+' || number.back() == '-')) number.pop_back();
    if (!digits) return 0;
    const char* begin = number.data();
    if (*begin == '+') ++begin;
    double value = 0;
    const auto r = std::from_chars(begin, number.data() + number.size(), value);
    if (r.ec == std::errc::result_out_of_range) {
        // Too small for a double is 0; too large takes its sign to infinity.
        const size_t e = number.find('e');
        if (e != std::string::npos && e + 1 < number.size() && number[e + 1] == '-') return 0;
        return number[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    return value;
}

int32_t rowsPerTable(const std::u16string& text) {
    const double value = textBoxNumber(text);
    // Half to even, as the conversion to a 32-bit integer rounds.
    double rounded = std::floor(value);
    const double fraction = value - rounded;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0)) rounded += 1;
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0))
        throw std::overflow_error("rows per table out of range: " + text::toUtf8(text));
    return static_cast<int32_t>(rounded);
}

namespace {

// The document is built on the calling thread, which alone touches the recordset, as
// batches of pieces: markup, texts copied out of the current record, and the other
// values as they are. Worker threads turn whole batches into bytes, each batch
// on its own, and hand them to the file strictly in order. Reading the table and
// encoding the document so overlap, and the recordset's thread never waits on the disk.
enum class Op : uint8_t { Text, Escaped, EndLine, Row, RowEnd, Cell, LinkCell, ValueCell };

// Eight bytes a piece, so that a batch stays small in the cache. Pieces take their
// text from Batch::text one after another, and ValueCells their values likewise.
struct Piece {
    uint32_t length;  // code units of its text
    Op op;
};

// Texts longer than a piece can say are cut into pieces this long.
constexpr size_t kMaxPiece = 0xFFFFFFFFu;

// A value other than text, Null or bytes, kept without the variant's copy machinery:
// the caller copies it in with one switch, the worker gives it its text form.
struct Scalar {
    uint8_t index = 0;  // the alternative of ValueVariant
    union {
        bool boolean;
        uint8_t byte;
        int16_t integer;
        int32_t longInteger;
        Currency currency;
        float single;
        double real;
        Date date;
        Guid guid;
        Decimal decimal;
    };
    Scalar() : decimal() {}

    void set(const ValueVariant& v) {
        index = static_cast<uint8_t>(v.index());
        switch (v.index()) {
            case 1:
                boolean = *std::get_if<1>(&v);
                break;
            case 2:
                byte = *std::get_if<2>(&v);
                break;
            case 3:
                integer = *std::get_if<3>(&v);
                break;
            case 4:
                longInteger = *std::get_if<4>(&v);
                break;
            case 5:
                currency = *std::get_if<5>(&v);
                break;
            case 6:
                single = *std::get_if<6>(&v);
                break;
            case 7:
                real = *std::get_if<7>(&v);
                break;
            case 8:
                date = *std::get_if<8>(&v);
                break;
            case 11:
                guid = *std::get_if<11>(&v);
                break;
            case 12:
                decimal = *std::get_if<12>(&v);
                break;
            default:
                index = 0;  // text, bytes and Null never come here
        }
    }
    void appendText(std::u16string& out) const {
        switch (index) {
            case 1:
                return text::appendValueText(Value(boolean), out);
            case 2:
                return text::appendValueText(Value(byte), out);
            case 3:
                return text::appendValueText(Value(integer), out);
            case 4:
                return text::appendValueText(Value(longInteger), out);
            case 5:
                return text::appendValueText(Value(currency), out);
            case 6:
                return text::appendValueText(Value(single), out);
            case 7:
                return text::appendValueText(Value(real), out);
            case 8:
                return text::appendValueText(Value(date), out);
            case 11:
                return text::appendValueText(Value(guid), out);
            case 12:
                return text::appendValueText(Value(decimal), out);
            default:
                return;
        }
    }
};
static_assert(std::is_same_v<std::variant_alternative_t<7, ValueVariant>, double> &&
                  std::is_same_v<std::variant_alternative_t<12, ValueVariant>, Decimal>,
              "Scalar follows the order of ValueVariant");

// Slots are aligned apart, and the bytes a worker writes apart from the rest, so that
// the caller filling one slot and a worker encoding the next share no cache line.
struct alignas(128) Batch {
    std::u16string text;
    std::vector<Piece> pieces;
    // Numbers, dates and the like, formatted by the worker.
    std::vector<Scalar> values;
    size_t valueCount = 0;
    alignas(128) DocumentBytes bytes;  // the batch encoded

    void clear() {
        text.clear();
        pieces.clear();
        valueCount = 0;
        bytes.clear();
    }
    void addValue(const Value& v) {
        pieces.push_back({0, Op::ValueCell});
        if (valueCount == values.size()) values.emplace_back();
        values[valueCount++].set(v.variant());
    }
    bool full() const { return text.size() >= (1u << 16) || pieces.size() >= (1u << 13); }
    void add(Op op, std::u16string_view v) {
        if (v.size() > kMaxPiece) return addLong(op, v);
        pieces.push_back({static_cast<uint32_t>(v.size()), op});
        text.append(v);
    }
    void markup(std::u16string_view ascii) { add(Op::Text, ascii); }
    void line(std::u16string_view ascii) {
        markup(ascii);
        pieces.push_back({0, Op::EndLine});
    }
    void titled(std::u16string_view open, std::u16string_view v, std::u16string_view close) {
        markup(open);
        add(Op::Escaped, v);
        line(close);
    }

private:
    // A cell of more than 4G code units: written as a plain cell in several pieces.
    void addLong(Op op, std::u16string_view v) {
        const bool cell = op == Op::Cell || op == Op::LinkCell;
        if (cell) markup(u"<td>");
        for (; !v.empty(); v.remove_prefix(std::min(v.size(), kMaxPiece)))
            add(op == Op::Text ? Op::Text : Op::Escaped, v.substr(0, std::min(v.size(), kMaxPiece)));
        if (cell) line(u"</td>");
    }
};

void encodeBatch(Batch& batch, std::u16string& scratch) {
    const char16_t* text = batch.text.data();
    const Scalar* value = batch.values.data();
    DocumentBytes& out = batch.bytes;
    for (const Piece& p : batch.pieces) {
        const std::u16string_view v(text, p.length);
        text += p.length;
        switch (p.op) {
            case Op::Text:
                out.encoded(v, false);
                break;
            case Op::Escaped:
                out.encoded(v, true);
                break;
            case Op::EndLine:
                out.ascii("\r\n");
                break;
            case Op::Row:
                out.ascii("<tr>\r\n");
                break;
            case Op::RowEnd:
                out.ascii("</tr>\r\n");
                break;
            case Op::Cell:
                out.ascii("<td>");
                out.encoded(v, true);
                out.ascii("</td>\r\n");
                break;
            case Op::LinkCell:
                out.ascii("<td><a href='");
                out.encoded(v, true);
                out.ascii("'>");
                out.encoded(v, true);
                out.ascii("</a></td>\r\n");
                break;
            case Op::ValueCell:
                scratch.clear();
                (value++)->appendText(scratch);
                out.ascii("<td>");
                out.encoded(scratch, true);
                out.ascii("</td>\r\n");
                break;
        }
    }
}

// kSlots batches in a ring: the caller fills one while workers encode others; the
// worker that finished batch k writes it once batch k - 1 has been written.
class Pipeline {
public:
    Pipeline(OutputFile& out, bool utf8) : out_(out) {
        for (Batch& b : slots_) b.bytes.setUtf8(utf8);
        const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
        const unsigned workers = std::min(kMaxWorkers, cores - 1);
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
    }
    ~Pipeline() { stop(); }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    Batch& batch() { return slots_[handed_ % kSlots]; }

    // Hands the filled batch over and waits until the next slot is free. Rethrows a
    // failure of a worker.
    void handOff() {
        std::unique_lock lock(mutex_);
        ++handed_;
        work_.notify_one();  // one batch: one worker to wake
        progress_.wait(lock, [this] { return error_ || written_ + kSlots > handed_; });
        if (error_) std::rethrow_exception(error_);
        slots_[handed_ % kSlots].clear();
    }

    // Writes everything handed and filled so far, then ends the workers.
    void finish() {
        {
            std::unique_lock lock(mutex_);
            ++handed_;
            work_.notify_all();
            progress_.wait(lock, [this] { return error_ || written_ == handed_; });
        }
        stop();
        if (error_) std::rethrow_exception(error_);
    }

    // Ends the workers without writing what is still waiting.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        progress_.notify_all();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    static constexpr unsigned kMaxWorkers = 3;
    // Enough batches in flight that a slow write of one does not stall the reader.
    static constexpr uint64_t kSlots = kMaxWorkers * 4;

    void fail(std::exception_ptr e) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = std::move(e);
        progress_.notify_all();
        work_.notify_all();
    }

    void run() {
        std::u16string scratch;
        for (;;) {
            uint64_t k;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [this] { return stopping_ || error_ || claimed_ < handed_; });
                // finish() waits for every batch before it stops; a cancel drops the rest.
                if (stopping_ || error_) return;
                k = claimed_++;
            }
            Batch& b = slots_[k % kSlots];
            try {
                encodeBatch(b, scratch);
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            {
                std::unique_lock lock(mutex_);
                progress_.wait(lock, [&] { return stopping_ || error_ || written_ == k; });
                if (stopping_ || error_) return;
            }
            // Only the worker holding batch k writes now: the order makes the turn.
            try {
                out_.appendBytes(b.bytes.view());
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            {
                std::lock_guard lock(mutex_);
                ++written_;
            }
            progress_.notify_all();
        }
    }

    OutputFile& out_;
    Batch slots_[kSlots];
    std::mutex mutex_;
    std::condition_variable work_, progress_;
    uint64_t handed_ = 0;   // batches given to the workers
    uint64_t claimed_ = 0;  // batches a worker has taken
    uint64_t written_ = 0;  // batches in the file
    bool stopping_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> threads_;
};

// A value for its cell: text (and Null, the empty text) is copied and can be a live
// link; any other value waits in the batch for a worker to give it its text form,
// unless its column is a link column: then its text is the address, under the same rule.
void addCell(Batch& b, const Value& v, bool link, std::u16string& scratch) {
    const auto& var = v.variant();
    if (const auto* s = std::get_if<std::u16string>(&var)) {
        b.add(link && isSafeLink(*s) ? Op::LinkCell : Op::Cell, *s);
    } else if (v.isNull()) {
        b.add(link ? Op::LinkCell : Op::Cell, {});
    } else if (link || std::holds_alternative<Bytes>(var) || std::holds_alternative<Complex>(var)) {
        // Not copied: the size of bytes, the joined list of a complex field is shown.
        const std::u16string_view t = textOf(v, scratch);
        b.add(link && isSafeLink(t) ? Op::LinkCell : Op::Cell, t);
    } else {
        b.addValue(v);
    }
}

// The algorithm of the ok button over the pieces of a batch.
WriteResult buildDocument(const TableSettings& settings, const std::vector<int>& selected, Recordset& frs, int32_t nn,
                          Pipeline& pipe, const Progress& progress, const FormMarkup& form) {
    const auto wide = [](std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); };
    Batch* b = &pipe.batch();
    if (!form.doctype.empty()) b->line(wide(form.doctype));
    b->line(u"<html>");
    b->line(u"<head>");
    b->titled(u"<title>", settings.title, u"</title>");
    b->line(wide(form.meta));
    b->line(u"</head>");
    b->line(u"<body>");
    std::u16string count = u"<p> 共有";
    for (const char c : std::to_string(nn)) count += static_cast<char16_t>(c);
    count += u"条记录!!!";
    b->line(count + wide(form.countClose));

    // The selected fields and their link flags, looked up once.
    std::vector<std::pair<Field*, bool>> cells;
    for (const int p : selected) cells.emplace_back(&frs.Fields()(p), settings.columns[static_cast<size_t>(p)].link);
    std::u16string scratch;
    int64_t written = 0;
    frs.MoveFirst();
    while (!frs.Eof()) {
        b->line(wide(form.tableOpen));
        b->titled(u"<caption>", settings.title, u"</caption>");
        if (!form.headerRowOpen.empty()) b->line(wide(form.headerRowOpen));
        for (const int p : selected) b->titled(u"<th>", settings.columns[static_cast<size_t>(p)].header, u"</th>");
        if (!form.headerRowClose.empty()) b->line(wide(form.headerRowClose));
        // Read per table, after its headers: an out-of-range number fails here.
        const int32_t rows = std::max<int32_t>(1, rowsPerTable(settings.rowsPerTable));
        for (int32_t j = 1; j <= rows; ++j) {
            b->pieces.push_back({0, Op::Row});
            for (const auto& [field, link] : cells) addCell(*b, field->Value(), link, scratch);
            if (!form.rowClose.empty()) b->pieces.push_back({0, Op::RowEnd});
            frs.MoveNext();
            ++written;
            if (progress && !progress(written)) return WriteResult::Cancelled;
            if (b->full()) {
                pipe.handOff();
                b = &pipe.batch();
            }
            if (frs.Eof()) break;
        }
        b->line(u"</table>");
    }
    b->line(u"</body>");
    b->line(u"</html>");
    return WriteResult::Written;
}

}  // namespace

WriteResult writeDocument(const TableSettings& settings, Recordset& frs, int32_t nn, OutputFile& out,
                          const Progress& progress, const DocumentForm& form) {
    std::vector<int> selected;
    for (size_t p = 0; p < settings.columns.size(); ++p)
        if (settings.columns[p].selected) selected.push_back(static_cast<int>(p));
    if (selected.empty()) return WriteResult::NothingSelected;

    const auto counted = [&frs] {
        frs.MoveLast();
        return frs.RecordCount();
    };
    // The count line goes in last only into a file of our own; elsewhere it is counted first.
    if (nn == kCountUnknown && !out.canPlaceHeadLater()) nn = counted();
    if (const auto result = writeInParts(settings, selected, frs, nn, out, progress, defaultPartWorkers(), form))
        return *result;
    if (nn == kCountUnknown) nn = counted();

    Pipeline pipe(out, form.utf8);
    WriteResult result;
    try {
        result = buildDocument(settings, selected, frs, nn, pipe, progress, markupOf(form));
    } catch (...) {
        // What was built before the failure still reaches the file; the failure of
        // the walk is the one reported.
        try {
            pipe.finish();
        } catch (...) {
        }
        throw;
    }
    if (result == WriteResult::Cancelled) {
        pipe.stop();
        out.discard();
        return result;
    }
    pipe.finish();
    return result;
}

}  // namespace morvela::exporting

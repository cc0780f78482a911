// SPDX-License-Identifier: MIT
#include "data/xbase/XbaseTable.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "data/EngineError.h"
#include "data/io/Coding.h"
#include "data/io/FileIdentity.h"
#include "data/io/MappedFileGuard.h"
#include "data/text/CodePage.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvela::xbase {

namespace {

constexpr size_t kMaxHeadBytes = 65536;            // the header length is a 16-bit number
constexpr int64_t kJulianDayOfOleEpoch = 2415019;  // 1899-12-30
// The days a Visual FoxPro date-time can hold, 0001-01-01 to 9999-12-31 (as D fields):
// a day number outside them is damage, not a date to show.
constexpr uint32_t kFirstJulianDay = 1721426;
constexpr uint32_t kLastJulianDay = 5373484;
constexpr int64_t kOleDayOf1970 = 25569;
constexpr uint32_t kMillisecondsPerDay = 86400000;
constexpr size_t kKeptScratch = 1 << 20;

bool isPad(uint8_t c) { return c == ' ' || c == 0; }

// Values are mostly padding (text on the left, numbers on the right), so it is
// skipped eight bytes at a time: a pad byte is 0x20 or 0x00, so in a word of bytes
// the ones that are not padding are those with a bit set outside 0x20.
constexpr uint64_t kNotPad = ~0x2020202020202020ull;

size_t trimmedRight(const uint8_t* p, size_t n) {
#if defined(__SSE2__)
    // Sixteen at a time: long text fields (addresses, links) are mostly trailing blanks.
    const __m128i notPad = _mm_set1_epi8(static_cast<char>(0xDF));
    const __m128i zero = _mm_setzero_si128();
    // Thirty-two bytes at a time while both halves are all padding.
    while (n >= 32) {
        const __m128i hi = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)), notPad);
        const __m128i lo = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 32)), notPad);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(hi, lo), zero)) != 0xFFFF) break;
        n -= 32;
    }
    while (n >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
        const auto pad = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, notPad), zero)));
        if (pad != 0xFFFF) return n - 16 + static_cast<size_t>(31 - std::countl_zero(~pad & 0xFFFFu)) + 1;
        n -= 16;
    }
#endif
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p + n - 8, sizeof w);
        if (const uint64_t m = w & kNotPad) return n - 8 + static_cast<size_t>(63 - std::countl_zero(m)) / 8 + 1;
        n -= 8;
    }
    while (n > 0 && isPad(p[n - 1])) --n;
    return n;
}

[[gnu::always_inline]] inline size_t leadingPad(const uint8_t* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        if (const uint64_t m = w & kNotPad) return i + static_cast<size_t>(std::countr_zero(m)) / 8;
    }
    while (i < n && isPad(p[i])) ++i;
    return i;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool validDate(int y, int m, int d) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || m < 1 || m > 12 || d < 1) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// The powers of ten that are exact doubles.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Stored numbers: optional sign, digits, a point, more digits, an exponent in F
// fields. Asterisks (overflow), "inf" and anything else are not numbers.
bool parseNumber(const uint8_t* p, size_t n, double& out) {
    const size_t skip = leadingPad(p, n);
    p += skip;
    n -= skip;
    if (n > 0 && isPad(p[n - 1])) n = trimmedRight(p, n);  // numbers are mostly right-aligned
    if (n == 0) return false;
    const char* s = reinterpret_cast<const char*>(p);
    const char* end = s + n;
    if (*s == '+') ++s;

    // Most stored numbers have at most 15 digits and no exponent: the integer of their
    // digits and the power of ten are then exact doubles, so one division rounds right.
    const char* c = s;
    const bool negative = *c == '-';
    if (negative) ++c;
    uint64_t mantissa = 0;
    const char* digits = c;
    for (; c < end && static_cast<unsigned>(*c - '0') < 10; ++c)
        mantissa = mantissa * 10 + static_cast<uint64_t>(*c - '0');
    size_t count = static_cast<size_t>(c - digits);
    size_t scale = 0;
    if (c < end && *c == '.') {
        const char* fraction = ++c;
        for (; c < end && static_cast<unsigned>(*c - '0') < 10; ++c)
            mantissa = mantissa * 10 + static_cast<uint64_t>(*c - '0');
        scale = static_cast<size_t>(c - fraction);
        count += scale;
    }
    if (c == end && count > 0 && count <= 15) {
        double v = static_cast<double>(mantissa);
        if (scale > 0) v /= kPow10[scale];
        out = negative ? -v : v;
        return true;
    }

    bool digit = false;
    for (c = s; c < end; ++c) {
        if (*c >= '0' && *c <= '9')
            digit = true;
        else if (*c != '.' && *c != '-' && *c != 'e' && *c != 'E' && *c != '+')
            return false;
    }
    if (!digit) return false;
    const auto r = std::from_chars(s, end, out);
    return r.ec == std::errc() && r.ptr == end;
}

// Eight ASCII digits, loaded as a little-endian word in file order, to their value.
[[gnu::always_inline]] inline uint64_t eightDigits(uint64_t w) {
    w -= 0x3030303030303030ull;
    w = w * 10 + (w >> 8);
    return (((w & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
            (((w >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
           32;
}

[[gnu::always_inline]] inline bool eightAreDigits(uint64_t w) {
    return ((w & 0xF0F0F0F0F0F0F0F0ull) | (((w + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) ==
           0x3333333333333333ull;
}

// The value of the count (at most 8) bytes that end at end, when they are all digits.
// The eight bytes before end must be readable; those before the count stand as zeros.
[[gnu::always_inline]] inline bool digitsEndingAt(const uint8_t* end, size_t count, uint64_t& value) {
    uint64_t w;
    std::memcpy(&w, end - 8, sizeof w);
    const uint64_t keep = count == 0 ? 0 : ~0ull << (8 * (8 - count));
    w = (w & keep) | (0x3030303030303030ull & ~keep);
    if (!eightAreDigits(w)) return false;
    value = eightDigits(w);
    return true;
}

// The bytes of a word that are not ASCII digits, as the high bit of each byte (no
// carry crosses a byte: the low seven bits plus 0x76 stay below 0x100).
[[gnu::always_inline]] inline uint64_t nonDigitBytes(uint64_t w) {
    const uint64_t x = w ^ 0x3030303030303030ull;
    return (((x & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
}

// True when the n bytes at p are all padding; bytes from readable on may be read.
[[gnu::always_inline]] inline bool allPad(const uint8_t* readable, const uint8_t* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        if (w & kNotPad) return false;
    }
    const size_t rest = n - i;
    if (rest == 0) return true;
    if (static_cast<size_t>(p + n - readable) < 8) {
        for (; i < n; ++i)
            if (!isPad(p[i])) return false;
        return true;
    }
    uint64_t w;  // the word that ends with the rest, its other bytes masked off
    std::memcpy(&w, p + n - 8, sizeof w);
    return (w & kNotPad & (~0ull << (8 * (8 - rest)))) == 0;
}

// The layout FoxPro and dBase write numbers in: right-aligned, an optional minus, at
// most eight digits before the point and the field's decimals after it. Digits are
// taken eight at a time; false sends anything else to parseNumber. readable is where
// the bytes that may be read begin (the record's start).
bool parseAlignedNumber(const uint8_t* readable, const uint8_t* p, size_t n, unsigned decimals, double& out) {
    static constexpr uint64_t kIntPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    if (decimals > 8 || decimals >= n) return false;
    const uint8_t* const end = p + n;
    if (static_cast<size_t>(end - readable) < 9 + decimals) return false;  // the word before the point
    const uint8_t* integerEnd = end;
    uint64_t fraction = 0;
    if (decimals > 0) {
        integerEnd = end - decimals - 1;
        if (*integerEnd != '.' || !digitsEndingAt(end, decimals, fraction)) return false;
    }
    // The digits just before the point (or the end), found in one word.
    uint64_t w;
    std::memcpy(&w, integerEnd - 8, sizeof w);
    const auto room = static_cast<size_t>(integerEnd - p);
    size_t count = static_cast<size_t>(std::countl_zero(nonDigitBytes(w))) / 8;
    if (count > room) count = room;  // digits of the field before are not this one's
    if (count == 8 && room > 8 && static_cast<unsigned>(integerEnd[-9] - '0') < 10) return false;  // longer
    if ((count == 0 && decimals == 0) || count + decimals > 15) return false;
    const uint8_t* sign = integerEnd - count;
    const bool negative = sign > p && sign[-1] == '-';
    if (negative) --sign;
    if (!allPad(readable, p, static_cast<size_t>(sign - p))) return false;
    const uint64_t keep = count == 0 ? 0 : ~0ull << (8 * (8 - count));
    const uint64_t integer = eightDigits((w & keep) | (0x3030303030303030ull & ~keep));
    // Fewer than 16 digits: the integer of all of them is an exact double, and one
    // division by an exact power of ten rounds as reading the text would.
    double v = static_cast<double>(integer * kIntPow10[decimals] + fraction);
    if (decimals > 0) v /= kPow10[decimals];
    out = negative ? -v : v;
    return true;
}

// A block number as dBase and FoxPro write it: digits right-aligned in blanks, or
// blanks alone for no memo. readable is where the bytes that may be read begin.
bool parseMemoBlock(const uint8_t* readable, const uint8_t* p, size_t n, uint64_t& block) {
    const size_t skip = leadingPad(p, n);
    if (n - skip <= 8 && n - skip > 0 && static_cast<size_t>(p + n - readable) >= 8 &&
        digitsEndingAt(p + n, n - skip, block))
        return true;
    p += skip;
    n -= skip;
    if (n > 0 && isPad(p[n - 1])) n = trimmedRight(p, n);
    if (n == 0 || n > 19) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + static_cast<uint64_t>(p[i] - '0');
    }
    block = v;
    return true;
}

std::string fileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

std::string lowerAscii(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

namespace {

// The memo files beside a table (.fpt and .dbt, whatever their case), the kind the
// table's version calls for first.
std::vector<std::string> memoFilesBeside(const std::string& tablePath, bool dbtFirst) {
    namespace fs = std::filesystem;
    const fs::path table(tablePath);
    const std::string name = table.filename().string();
    const std::string stem = name.substr(0, name.size() - std::min<size_t>(4, name.size()));
    const std::string wanted[2] = {lowerAscii(stem + (dbtFirst ? ".dbt" : ".fpt")),
                                   lowerAscii(stem + (dbtFirst ? ".fpt" : ".dbt"))};
    std::string found[2];
    bool exact[2] = {false, false};
    std::error_code ec;
    for (fs::directory_iterator it(table.parent_path().empty() ? fs::path(".") : table.parent_path(), ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string candidate = it->path().filename().string();
        for (int i = 0; i < 2; ++i) {
            if (lowerAscii(candidate) != wanted[i]) continue;
            // Of memo files differing only in case, the one spelled like the table wins.
            const bool sameStem = candidate.compare(0, stem.size(), stem) == 0;
            if (found[i].empty() || (sameStem && !exact[i])) {
                found[i] = it->path().string();
                exact[i] = sameStem;
            }
        }
    }
    std::vector<std::string> out;
    for (auto& f : found)
        if (!f.empty()) out.push_back(std::move(f));
    return out;
}

}  // namespace

void locateMemo(TableFiles& files, const DbfLayout& layout) {
    files.memoPath.clear();
    files.memoKind = MemoKind::None;
    if (!layout.hasMemoFields) return;
    const bool dbtFirst = layout.memoKind == MemoKind::Dbt3 || layout.memoKind == MemoKind::Dbt4;
    // Beside the file itself, where FoxPro opening it there finds its memo; then beside the
    // link it was opened by.
    std::vector<std::string> found = memoFilesBeside(files.targetPath, dbtFirst);
    if (found.empty() && files.targetPath != files.tablePath) found = memoFilesBeside(files.tablePath, dbtFirst);
    if (found.empty()) return;
    // A linked memo file too is written (and journaled) where it lies.
    files.memoPath = io::linkTarget(found.front());
    const bool isDbt = lowerAscii(found.front()).ends_with(".dbt");
    files.memoKind = !isDbt ? MemoKind::Fpt : layout.memoKind == MemoKind::Dbt4 ? MemoKind::Dbt4 : MemoKind::Dbt3;
}

XbaseTable::FieldKind XbaseTable::kindOf(const DbfField& f) {
    static constexpr FieldKind kKinds[] = {
        {'C', 0, DataType::Text, Decode::Text},
        {'V', 0, DataType::Text, Decode::Varchar},
        {'N', 0, DataType::Double, Decode::Number},
        {'F', 0, DataType::Double, Decode::Number},
        {'B', 8, DataType::Double, Decode::Double},
        {'B', 0, DataType::LongBinary, Decode::MemoBinary},
        {'D', 0, DataType::Date, Decode::Date},
        {'T', 8, DataType::Date, Decode::DateTime},
        {'T', 0, DataType::Binary, Decode::Raw},
        {'L', 0, DataType::Boolean, Decode::Logical},
        {'M', 0, DataType::Memo, Decode::Memo},
        {'G', 0, DataType::LongBinary, Decode::MemoBinary},
        {'P', 0, DataType::LongBinary, Decode::MemoBinary},
        {'W', 4, DataType::LongBinary, Decode::MemoBinary},
        {'W', 0, DataType::LongBinary, Decode::Raw},
        {'Q', 0, DataType::Binary, Decode::Varbinary},
        {'I', 4, DataType::Long, Decode::Integer},
        {'I', 0, DataType::Binary, Decode::Raw},
        {'Y', 8, DataType::Currency, Decode::Currency},
        {'Y', 0, DataType::Binary, Decode::Raw},
    };
    for (const FieldKind& k : kKinds)
        if (k.letter == f.type && (k.width == 0 || k.width == f.length)) return k;
    return {f.type, 0, DataType::Binary, Decode::Raw};  // a type this program does not know: its bytes
}

template <typename Visit>
uint32_t XbaseTable::scanFlags(uint32_t records, Visit visit) {
    const size_t perWindow = std::max<size_t>(1, file_->windowSize() / layout_.recordLength);
    for (uint32_t r = 0; r < records;) {
        const auto run = static_cast<uint32_t>(std::min<uint64_t>(perWindow, records - r));
        const uint8_t* p = file_->view(layout_.headerLength + r * static_cast<uint64_t>(layout_.recordLength),
                                       static_cast<size_t>(run) * layout_.recordLength);
        for (uint32_t i = 0; i < run; ++i, p += layout_.recordLength)
            if (!visit(r + i, *p)) return r + i;
        r += run;
    }
    return records;
}

XbaseTable::XbaseTable(const std::string& tablePath, const OpenOptions& options) {
    files_.tablePath = tablePath;
    files_.targetPath = io::linkTarget(tablePath);
    file_ = std::make_unique<FileWindow>(tablePath);
    const std::string name = fileNameOf(tablePath);

    std::string head(static_cast<size_t>(std::min<uint64_t>(file_->size(), kMaxHeadBytes)), '\0');
    head.resize(file_->readAt(0, head.size(), reinterpret_cast<uint8_t*>(head.data())));
    layout_ = parseDbfLayout(head, file_->size(), name);
    header_ = head.substr(0, std::min<size_t>(head.size(), layout_.headerLength));

    const uint64_t size = file_->size();
    const uint64_t complete = size > layout_.headerLength ? (size - layout_.headerLength) / layout_.recordLength : 0;
    records_ = static_cast<uint32_t>(std::min<uint64_t>(layout_.headerCount, complete));
    // A header that counts more records than the file holds was not written with them: the
    // end-of-file mark where a record's flag belongs ends the records, and what follows
    // it (a write cut short, junk) is not shown as records.
    if (layout_.headerCount > complete)
        records_ = scanFlags(records_, [](uint32_t, uint8_t flag) { return flag != kEndOfFileMark; });

    codePageNumber_ = options.codePage != 0 ? options.codePage : layout_.codePage;
    codePage_ = text::CodePage::get(codePageNumber_);
    if (!codePage_) codePage_ = text::CodePage::get(936);

    locateMemo(files_, layout_);
    if (!files_.memoPath.empty()) {
        try {
            memo_ = std::make_unique<MemoFile>(files_.memoPath, files_.memoKind);
        } catch (const EngineError&) {
            memo_.reset();  // an unreadable memo file is treated like a missing one
        }
    }

    if (layout_.nullFlagsField >= 0) {
        const auto& nf = layout_.fields[static_cast<size_t>(layout_.nullFlagsField)];
        nullFlagsOffset_ = nf.offset;
        nullFlagsLength_ = nf.length;
    }
    for (const auto& f : layout_.fields) {
        if (f.type == '0') continue;  // _NullFlags is bookkeeping, not a column
        FieldInfo info;
        std::u16string fieldName;
        decodeText(reinterpret_cast<const uint8_t*>(f.nameBytes.data()), f.nameBytes.size(), fieldName);
        info.name = std::move(fieldName);
        const FieldKind kind = kindOf(f);
        info.type = kind.type;
        const bool memoLike = info.type == DataType::Memo ||
                              (info.type == DataType::LongBinary && f.length <= 10 && f.type != 'W') ||
                              (f.type == 'W' && f.length == 4);
        info.size = memoLike ? 0 : static_cast<int32_t>(f.length);
        info.scale = (f.type == 'N' || f.type == 'F' || f.type == 'B') ? f.decimals : 0;
        // Numbers typed into N and F fields are written as the decimal text they are.
        if ((f.type == 'N' || f.type == 'F') && f.length <= UINT8_MAX) info.precision = static_cast<uint8_t>(f.length);
        infos_.push_back(std::move(info));

        columns_.push_back(
            {f.offset, f.length, kind.decode, binaryMemoPointer(f.length), f.nullBit, f.lengthBit, f.decimals});
    }
}

void XbaseTable::reloadFiles() {
    file_->reload();
    if (memo_) memo_->reload();
}

void XbaseTable::close() {
    file_->close();
    if (memo_) memo_->close();
}

const uint8_t* XbaseTable::locateRecord(RowId row) {
    if (row >= records_) throw EngineError(err::NoCurrentRecord, "No current record.");
    const uint64_t at = layout_.headerLength + row * static_cast<uint64_t>(layout_.recordLength);
    const uint8_t* rec = file_->view(at, layout_.recordLength);
    // A record starts with its deletion flag, never 0: zeros there (or at its end) may be
    // the file cut short under the mapping, not values.
    if (file_->isMapped() && (rec[0] == 0 || rec[layout_.recordLength - 1] == 0)) [[unlikely]]
        file_->requireLength(at + layout_.recordLength);
    // A scan reads the records in order: have the one after next on its way.
    file_->prefetch(at + 2 * static_cast<uint64_t>(layout_.recordLength), layout_.recordLength);
    lastRow_ = row;
    lastFill_ = file_->fills();
    lastRecord_ = rec;
    return rec;
}

// A scan reads the values of the record it stops at next: the record's place is kept
// as record() would keep it, so that reading its values looks nothing up again.
bool XbaseTable::isLive(uint32_t row) {
    const uint8_t* rec = locateRecord(row);
    return *rec != kDeletedFlag;
}

bool XbaseTable::first(RowId& row) {
    for (uint32_t r = 0; r < records_; ++r)
        if (isLive(r)) {
            row = r;
            return true;
        }
    return false;
}

bool XbaseTable::next(RowId& row) {
    for (uint64_t r = row + 1; r < records_; ++r)
        if (isLive(static_cast<uint32_t>(r))) {
            row = r;
            return true;
        }
    return false;
}

int64_t XbaseTable::count() {
    if (counted_) return live_;
    deleted_.clear();
    scanFlags(records_, [this](uint32_t record, uint8_t flag) {
        if (flag == kDeletedFlag) deleted_.push_back(record);
        return true;
    });
    deleted_.shrink_to_fit();
    live_ = static_cast<int64_t>(records_) - static_cast<int64_t>(deleted_.size());
    counted_ = true;
    return live_;
}

RowId XbaseTable::rowAt(int64_t position) {
    count();
    if (position < 0 || position >= live_) throw EngineError(err::NoCurrentRecord, "No current record.");
    // The live record at a position skips every deleted record d[i] with d[i] - i <= position.
    size_t lo = 0, hi = deleted_.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (static_cast<int64_t>(deleted_[mid]) - static_cast<int64_t>(mid) <= position)
            lo = mid + 1;
        else
            hi = mid;
    }
    return static_cast<RowId>(position) + lo;
}

int64_t XbaseTable::positionOf(RowId row) {
    count();
    const auto before = std::lower_bound(deleted_.begin(), deleted_.end(), row) - deleted_.begin();
    return static_cast<int64_t>(row) - before;
}

bool XbaseTable::flagSet(const uint8_t* rec, int bit) const {
    return (rec[nullFlagsOffset_ + static_cast<uint32_t>(bit) / 8] >> (bit % 8)) & 1;
}

void XbaseTable::decodeText(const uint8_t* p, size_t n, std::u16string& out) const {
    const std::string_view bytes(reinterpret_cast<const char*>(p), n);
    if (codePage_)
        codePage_->decodeReplacing(bytes, out);
    else
        out = text::decode(codePageNumber_, bytes);
}

std::u16string& XbaseTable::memoText(Value& out) {
    if (!out.is<std::u16string>() && spareText_.capacity() > 0) {
        auto& text = out.variant().emplace<std::u16string>(std::move(spareText_));
        spareText_ = std::u16string();
        return text;
    }
    return out.textStorage();
}

bool XbaseTable::findMemo(const uint8_t* rec, const uint8_t* p, const Column& c, uint64_t& offset,
                          uint64_t& length) {
    uint64_t block = 0;
    if (c.binaryPointer)
        block = readU32(p);
    else if (!parseMemoBlock(rec, p, c.length, block))
        block = 0;
    return block != 0 && memo_ && memo_->locate(block, offset, length);
}

const uint8_t* XbaseTable::memoBytes(uint64_t offset, size_t length) {
    if (const uint8_t* direct = memo_->view(offset, length)) return direct;
    scratch_.resize(length);
    memo_->copy(offset, length, reinterpret_cast<uint8_t*>(scratch_.data()));
    return reinterpret_cast<const uint8_t*>(scratch_.data());
}

void XbaseTable::readMemo(const uint8_t* rec, const uint8_t* p, const Column& c, Value& out) {
    uint64_t offset = 0, length = 0;
    if (!findMemo(rec, p, c, offset, length)) {
        // Many memos are empty: the text buffer waits for the next one instead of
        // being freed and allocated again.
        if (auto* text = std::get_if<std::u16string>(&out.variant());
            text && text->capacity() > spareText_.capacity() && text->capacity() <= kKeptScratch)
            spareText_.swap(*text);
        out.setNull();
        return;
    }
    const auto n = static_cast<size_t>(length);
    if (c.decode == Decode::Memo) {
        decodeText(memoBytes(offset, n), n, memoText(out));
        if (scratch_.capacity() > kKeptScratch) std::string().swap(scratch_);  // one huge memo is not kept
    } else {
        Bytes& bytes = out.bytesBuffer();
        bytes.resize(n);
        memo_->copy(offset, n, bytes.data());
    }
}

// Only read() calls it, once per value of a scan: inlined there.
[[gnu::always_inline]] inline void XbaseTable::decodeValue(RowId row, int field, Value& out) {
    const uint8_t* rec = record(row);
    const Column& c = columns_[static_cast<size_t>(field)];
    if (c.nullBit >= 0 && flagSet(rec, c.nullBit)) {
        out.setNull();
        return;
    }
    const uint8_t* p = rec + c.offset;
    switch (c.decode) {
        case Decode::Text:
            decodeText(p, trimmedRight(p, c.length), out.textStorage());
            return;
        case Decode::Varchar: {
            // Exactly what was stored, trailing spaces included: as many bytes as the length
            // byte says when the length bit is set, else the whole width.
            decodeText(p, varLength(rec, p, c), out.textStorage());
            return;
        }
        case Decode::Number: {
            double d;
            if (parseAlignedNumber(rec, p, c.length, c.decimals, d) || parseNumber(p, c.length, d))
                out = d;
            else
                out.setNull();
            return;
        }
        case Decode::Date: {
            // YYYYMMDD: eight digits read as one number.
            uint64_t w = 0;
            if (c.length >= 8) std::memcpy(&w, p, sizeof w);
            const uint64_t ymd = c.length >= 8 && eightAreDigits(w) ? eightDigits(w) : 0;
            const auto y = static_cast<int>(ymd / 10000);
            const auto m = static_cast<int>(ymd / 100 % 100);
            const auto d = static_cast<int>(ymd % 100);
            if (ymd != 0 && validDate(y, m, d))
                out = Date{static_cast<double>(daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) +
                                               kOleDayOf1970)};
            else
                out.setNull();
            return;
        }
        case Decode::DateTime: {
            const uint32_t julian = readU32(p);
            const uint32_t ms = readU32(p + 4);
            if (julian < kFirstJulianDay || julian > kLastJulianDay || ms >= kMillisecondsPerDay) {
                out.setNull();
                return;
            }
            const auto days = static_cast<double>(static_cast<int64_t>(julian) - kJulianDayOfOleEpoch);
            const double time = static_cast<double>(ms) / kMillisecondsPerDay;
            out = Date{days < 0 ? days - time : days + time};  // OLE dates keep the time positive
            return;
        }
        case Decode::Logical:
            switch (*p) {
                case 'T':
                case 't':
                case 'Y':
                case 'y':
                    out = true;
                    return;
                case 'F':
                case 'f':
                case 'N':
                case 'n':
                    out = false;
                    return;
                default:
                    out.setNull();
                    return;
            }
        case Decode::Memo:
        case Decode::MemoBinary:
            readMemo(rec, p, c, out);
            return;
        case Decode::Integer:
            out = static_cast<int32_t>(readU32(p));
            return;
        case Decode::Double:
            out = readDouble(p);
            return;
        case Decode::Currency:
            out = Currency{static_cast<int64_t>(readU64(p))};
            return;
        case Decode::Varbinary: {
            const size_t n = varLength(rec, p, c);
            out.bytesBuffer().assign(p, p + n);
            return;
        }
        case Decode::Raw:
            out.bytesBuffer().assign(p, p + c.length);
            return;
    }
}

void XbaseTable::read(RowId row, int field, Value& out) {
    decodeValue(row, field, out);
    // Mapped bytes of a file cut short under us read as zeros: not a value.
    if (io::mappedCutFaults.load(std::memory_order_acquire) != 0) [[unlikely]] {
        file_->checkIntact();
        if (memo_) memo_->checkIntact();
    }
}

bool XbaseTable::readStored(RowId row, int field, StoredText& out) {
    if (field < 0 || static_cast<size_t>(field) >= columns_.size()) return false;
    const Column& c = columns_[static_cast<size_t>(field)];
    if (c.decode != Decode::Text && c.decode != Decode::Varchar && c.decode != Decode::Memo) return false;
    const uint8_t* rec = record(row);
    if (c.nullBit >= 0 && flagSet(rec, c.nullBit)) return false;
    const uint8_t* p = rec + c.offset;
    size_t n = c.length;
    if (c.decode == Decode::Memo) {
        uint64_t offset = 0, length = 0;
        if (!findMemo(rec, p, c, offset, length)) return false;
        n = static_cast<size_t>(length);
        p = memoBytes(offset, n);
    } else if (c.decode == Decode::Varchar) {
        // As read() gives it: exactly as long as the length byte says, spaces kept.
        n = varLength(rec, p, c);
    } else {
        n = trimmedRight(p, n);
    }
    if (io::mappedCutFaults.load(std::memory_order_acquire) != 0) [[unlikely]] {
        file_->checkIntact();
        if (memo_) memo_->checkIntact();
    }
    out.form = StoredText::Form::Bytes;
    out.codePage = codePage_->number();
    out.data = p;
    out.size = n;
    return true;
}

}  // namespace morvela::xbase

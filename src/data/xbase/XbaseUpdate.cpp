// SPDX-License-Identifier: MIT
#include "data/xbase/XbaseUpdate.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "data/EngineError.h"
#include "data/io/Coding.h"
#include "data/io/FileIdentity.h"
#include "data/io/JournaledWrite.h"
#include "data/text/CodePage.h"
#include "data/text/Utf.h"
#include "data/xbase/IndexKeys.h"
#include "data/xbase/XbaseTable.h"

namespace morvela::xbase {

namespace {

[[noreturn]] void refuse(const std::string& message) { throw EngineError(err::DataTypeMismatch, message); }
[[noreturn]] void notUpdatable(const std::string& message) { throw EngineError(err::NotUpdatable, message); }

using Bytes = std::vector<uint8_t>;

// ---- values to the numbers and texts a field stores ----

std::optional<double> numberOf(const Value& v) {
    const auto& x = v.variant();
    if (const auto* p = std::get_if<double>(&x)) return *p;
    if (const auto* p = std::get_if<float>(&x)) return *p;
    if (const auto* p = std::get_if<int32_t>(&x)) return *p;
    if (const auto* p = std::get_if<int16_t>(&x)) return *p;
    if (const auto* p = std::get_if<uint8_t>(&x)) return *p;
    if (const auto* p = std::get_if<Currency>(&x)) return static_cast<double>(p->scaled) / 10000.0;
    if (const auto* p = std::get_if<Decimal>(&x)) {
        double m = static_cast<double>(p->magnitude);
        for (int i = 0; i < p->scale; ++i) m /= 10;
        return p->negative ? -m : m;
    }
    return std::nullopt;
}

const char* kWrongType = "值的类型与此列不符";

double numberValue(const Value& v) {
    const auto d = numberOf(v);
    if (!d) refuse(kWrongType);
    if (!std::isfinite(*d)) refuse("数值超出范围");
    return *d;
}

// A number's digits before and after the point, rounded half away from zero to
// `decimals` places.
std::string roundedText(bool negative, const std::string& intPart, std::string frac, int decimals) {
    const bool roundUp = frac.size() > static_cast<size_t>(decimals) && frac[static_cast<size_t>(decimals)] >= '5';
    frac.resize(static_cast<size_t>(decimals), '0');
    std::string digits = intPart + frac;
    if (roundUp) {
        size_t i = digits.size();
        while (i > 0) {
            --i;
            if (digits[i] == '9') {
                digits[i] = '0';
            } else {
                ++digits[i];
                break;
            }
            if (i == 0) digits.insert(digits.begin(), '1');
        }
    }
    std::string out = digits.substr(0, digits.size() - static_cast<size_t>(decimals));
    if (out.empty()) out = "0";
    if (decimals > 0) out += "." + digits.substr(digits.size() - static_cast<size_t>(decimals));
    if (negative && out.find_first_not_of("0.") != std::string::npos) out.insert(out.begin(), '-');
    return out;
}

// The shortest decimal text of v rounded half away from zero to `decimals` places.
std::string roundedDecimalText(double v, int decimals) {
    char buf[512];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc()) refuse("数值超出范围");
    std::string s(buf, r.ptr);
    const bool negative = !s.empty() && s[0] == '-';
    if (negative) s.erase(0, 1);
    const size_t point = s.find('.');
    if (point == std::string::npos) return roundedText(negative, s, "", decimals);
    return roundedText(negative, s.substr(0, point), s.substr(point + 1), decimals);
}

// A Decimal's exact text with `decimals` places, rounded half away from zero.
std::string decimalText(const Decimal& d, int decimals) {
    std::string digits;
    for (unsigned __int128 m = d.magnitude; m != 0; m /= 10)
        digits.insert(digits.begin(), static_cast<char>('0' + m % 10));
    const size_t scale = d.scale;
    if (digits.size() < scale) digits.insert(digits.begin(), scale - digits.size(), '0');
    return roundedText(d.negative, digits.substr(0, digits.size() - scale), digits.substr(digits.size() - scale),
                       decimals);
}

std::string numericField(const Value& v, const XbaseColumn& c) {
    // Typed numbers come as exact decimals: a wide field keeps every digit typed.
    const auto* exact = v.get<Decimal>();
    std::string s = exact ? decimalText(*exact, c.decimals) : roundedDecimalText(numberValue(v), c.decimals);
    // A narrow field drops the zero before the point, as FoxPro writes ".50".
    if (s.size() > c.length && s.rfind("0.", 0) == 0) s.erase(0, 1);
    if (s.size() > c.length && s.rfind("-0.", 0) == 0) s.erase(1, 1);
    if (s.size() > c.length)
        refuse("数值太大,此列宽 " + std::to_string(c.length) + " 位(含 " + std::to_string(c.decimals) + " 位小数)");
    return std::string(c.length - s.size(), ' ') + s;
}

struct Civil {
    int year, month, day;
};

Civil civilFromOleDay(int64_t oleDay) {
    // Days from 1970-01-01, then the usual era-based conversion.
    const int64_t z = oleDay - 25569 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<int>(yoe + era * 400 + (m <= 2)), m, d};
}

const Date& dateValue(const Value& v) {
    const auto* d = v.get<Date>();
    if (!d) refuse(kWrongType);
    if (!std::isfinite(d->days) || std::fabs(d->days) > 3.0e6) refuse("日期超出范围");
    return *d;
}

std::string dateField(const Value& v) {
    const double days = dateValue(v).days;
    if (days != std::trunc(days)) refuse("此列只能保存日期,不能保存时间");
    const Civil c = civilFromOleDay(static_cast<int64_t>(days));
    if (c.year < 1 || c.year > 9999) refuse("日期超出范围");
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", c.year, c.month, c.day);
    return buf;
}

std::string encodeText(const XbaseLayout& t, const std::u16string& s) {
    std::string out;
    char32_t bad = 0;
    if (!text::encodeStrict(t.codePage, s, out, &bad)) {
        refuse("字符“" + text::codePointToUtf8(bad) + "”不能用本表的代码页 " + std::to_string(t.codePage) + " 保存");
    }
    return out;
}

const std::u16string& textValue(const Value& v) {
    const auto* s = v.get<std::u16string>();
    if (!s) refuse(kWrongType);
    return *s;
}

bool isVfp(const XbaseLayout& t) { return t.version >= 0x30 && t.version <= 0x32; }

// ---- the record image ----

struct PendingMemo {
    const XbaseColumn* column;
    std::string data;
};

class RecordEditor {
public:
    RecordEditor(const XbaseLayout& t, Bytes& rec) : t_(t), rec_(rec) {}

    void setNullBit(int bit, bool on) {
        if (bit < 0) return;
        const size_t byte = t_.nullFlagsOffset + static_cast<size_t>(bit / 8);
        const auto mask = static_cast<uint8_t>(1u << (bit % 8));
        rec_[byte] = on ? static_cast<uint8_t>(rec_[byte] | mask) : static_cast<uint8_t>(rec_[byte] & ~mask);
    }

    void put(const XbaseColumn& c, const std::string& bytes) {
        std::copy(bytes.begin(), bytes.end(), rec_.begin() + c.offset);
    }

    void blank(const XbaseColumn& c, char fill = ' ') {
        std::fill(rec_.begin() + c.offset, rec_.begin() + c.offset + c.length, static_cast<uint8_t>(fill));
    }

    // Everything except memo blocks, which are written first and pointed to last.
    void apply(const XbaseColumn& c, const FieldInfo& info, const Value& v, std::vector<PendingMemo>& memos) {
        if (c.autoIncrement) notUpdatable("自动编号列不能修改");
        checkWidth(c);
        if (v.isNull()) {
            if (info.required) refuse("此列不能为空");
            if (c.nullBit >= 0) {
                setNull(c);
                return;
            }
            applyNull(c);
            return;
        }
        setNullBit(c.nullBit, false);
        switch (c.type) {
            case 'C': {
                const std::string s = encodeText(t_, textValue(v));
                if (s.size() > c.length) refuse("文本太长,此列最多 " + std::to_string(c.length) + " 个字节");
                blank(c);
                put(c, s);
                return;
            }
            case 'V': {
                const std::string s = encodeText(t_, textValue(v));
                if (s.size() > c.length) refuse("文本太长,此列最多 " + std::to_string(c.length) + " 个字节");
                putVarchar(c, s);
                return;
            }
            case 'N':
            case 'F':
                put(c, numericField(v, c));
                return;
            case 'D':
                put(c, dateField(v));
                return;
            case 'L': {
                const auto* b = v.get<bool>();
                if (!b) refuse(kWrongType);
                rec_[c.offset] = *b ? 'T' : 'F';
                return;
            }
            case 'I': {
                const double d = numberValue(v);
                if (d != std::trunc(d) || d < INT32_MIN || d > INT32_MAX) refuse("数值超出范围");
                writeU32(rec_.data() + c.offset, static_cast<uint32_t>(static_cast<int32_t>(d)));
                return;
            }
            case 'B': {
                writeDouble(rec_.data() + c.offset, numberValue(v));
                return;
            }
            case 'Y': {
                int64_t scaled = 0;
                if (const auto* cur = v.get<Currency>()) {
                    scaled = cur->scaled;
                } else {
                    const double d = std::round(numberValue(v) * 10000.0);
                    if (!(std::fabs(d) < 9.2e18)) refuse("数值超出范围");
                    scaled = static_cast<int64_t>(d);
                }
                writeU64(rec_.data() + c.offset, static_cast<uint64_t>(scaled));
                return;
            }
            case 'T': {
                const double days = dateValue(v).days;
                const double whole = std::trunc(days);
                int64_t ms = std::llround(std::fabs(days - whole) * 86400000.0);
                int64_t day = static_cast<int64_t>(whole);
                if (ms >= 86400000) {
                    ms -= 86400000;
                    day += days < 0 ? -1 : 1;
                }
                const int64_t julian = day + 2415019;  // 1899-12-30 is Julian day 2415019
                if (julian <= 0) refuse("日期超出范围");
                writeU32(rec_.data() + c.offset, static_cast<uint32_t>(julian));
                writeU32(rec_.data() + c.offset + 4, static_cast<uint32_t>(ms));
                return;
            }
            case 'M':
                memos.push_back({&c, encodeText(t_, textValue(v))});
                return;
            default:
                break;
        }
        notUpdatable(std::string("这种类型的列不能修改 (") + c.type + ")");
    }

    void pointTo(const XbaseColumn& c, uint32_t block) {
        if (binaryMemoPointer(c.length)) {
            writeU32(rec_.data() + c.offset, block);
            return;
        }
        const std::string digits = std::to_string(block);
        if (digits.size() > c.length) notUpdatable("备注文件太大,不能再写入");
        blank(c);
        std::copy(digits.begin(), digits.end(), rec_.begin() + c.offset + (c.length - digits.size()));
    }

private:
    // The kinds written in a width of their own: a damaged header may give them another
    // (even none), and the value would then be written over the next field or past the
    // record, or (a blob pointer of another width, which is read as raw bytes) not read
    // back as written. dBase's B of other widths is a binary memo, which is not written.
    static void checkWidth(const XbaseColumn& c) {
        static constexpr struct {
            char type;
            uint32_t width;
        } kFixed[] = {{'L', 1}, {'D', 8}, {'I', 4}, {'B', 8}, {'Y', 8}, {'T', 8}, {'W', 4}};
        for (const auto& k : kFixed) {
            if (k.type != c.type || c.length == k.width) continue;
            if (c.type == 'B') notUpdatable("这种类型的列不能修改 (B)");
            notUpdatable("此列的宽度 (" + std::to_string(c.length) + ") 与其类型 (" + c.type + ") 不符,不能修改");
        }
    }

    void setNull(const XbaseColumn& c) { setNullBit(c.nullBit, true); }

    // Shorter than the width: the last byte holds the length and the length bit is set;
    // a blank value is one of length 0, not the width in spaces.
    void putVarchar(const XbaseColumn& c, const std::string& s) {
        blank(c);
        put(c, s);
        if (c.varLengthBit < 0) return;
        const bool shorter = s.size() < c.length;
        setNullBit(c.varLengthBit, shorter);
        if (shorter) rec_[c.offset + c.length - 1] = static_cast<uint8_t>(s.size());
    }

    void applyNull(const XbaseColumn& c) {
        switch (c.type) {
            case 'V':
                putVarchar(c, {});
                return;
            case 'C':
            case 'N':
            case 'F':
            case 'D':
                blank(c);
                return;
            case 'L':
                rec_[c.offset] = '?';
                return;
            case 'T':
                blank(c, '\0');
                return;
            case 'M':
            case 'G':
            case 'P':
            case 'W':
                if (binaryMemoPointer(c.length))
                    blank(c, '\0');
                else
                    blank(c);
                return;
            default:
                break;
        }
        refuse("此列不能为空");
    }

    const XbaseLayout& t_;
    Bytes& rec_;
};

// ---- memo blocks ----

// Appends every memo of the record to the memo file in one journaled write and returns
// the block of each, in order.
std::vector<uint32_t> writeMemos(const XbaseLayout& t, io::JournaledWrite& memo,
                                 const std::vector<PendingMemo>& memos) {
    const Bytes header = memo.read(0, 512);
    if (header.size() < 24) throw EngineError(err::Corrupt, "备注文件已损坏: " + t.memoPath);
    uint64_t blockSize = 512;
    if (t.memoKind == MemoKind::Fpt) {
        blockSize = readU16BE(header.data() + 6);
    } else if (t.memoKind == MemoKind::Dbt4) {
        const uint32_t bs = readU16(header.data() + 20);
        if (bs != 0) blockSize = bs;
    }
    if (blockSize == 0) throw EngineError(err::Corrupt, "备注文件已损坏(块大小为 0): " + t.memoPath);
    // At the end of the file, whatever the header's next free block says: short of the end
    // it would overwrite blocks in use, and past it (a damaged header) it would grow the
    // file by up to 4 GB of nothing.
    const uint64_t headerBlocks = (512 + blockSize - 1) / blockSize;
    uint64_t block = std::max((memo.size() + blockSize - 1) / blockSize, headerBlocks);
    std::vector<uint32_t> blocks;
    for (const auto& m : memos) {
        Bytes data;
        if (t.memoKind == MemoKind::Fpt) {
            appendU32BE(data, 1);  // text
            appendU32BE(data, static_cast<uint32_t>(m.data.size()));
            data.insert(data.end(), m.data.begin(), m.data.end());
        } else if (t.memoKind == MemoKind::Dbt4) {
            data = {0xFF, 0xFF, 0x08, 0x00};
            appendU32(data, static_cast<uint32_t>(m.data.size() + 8));
            data.insert(data.end(), m.data.begin(), m.data.end());
        } else {
            // dBase III memos run to the first 0x1A; one inside the text would cut it.
            if (m.data.find('\x1A') != std::string::npos) refuse("备注中不能含有字符 0x1A");
            data.assign(m.data.begin(), m.data.end());
            data.push_back(0x1A);
            data.push_back(0x1A);
        }
        const uint64_t used = (data.size() + blockSize - 1) / blockSize;
        data.resize(static_cast<size_t>(used * blockSize), 0);
        if ((block + used) * blockSize > UINT32_MAX) notUpdatable("备注文件太大,不能再写入");
        // Before anything is written: a block number too long for the field's digits
        // would be refused only after the memo file had grown.
        if (!binaryMemoPointer(m.column->length) && std::to_string(block).size() > m.column->length)
            notUpdatable("备注文件太大,不能再写入");
        memo.write(block * blockSize, data);
        blocks.push_back(static_cast<uint32_t>(block));
        block += used;
    }
    Bytes next;
    if (t.memoKind == MemoKind::Fpt)
        appendU32BE(next, static_cast<uint32_t>(block));
    else
        appendU32(next, static_cast<uint32_t>(block));
    memo.write(0, next);
    memo.commit();
    return blocks;
}

void checkLayout(const XbaseLayout& t, const std::vector<FieldInfo>& fields) {
    if (t.columns.size() != fields.size() || t.recordLength == 0)
        throw EngineError(err::Corrupt, "表的结构与字段不符: " + t.path);
    for (const auto& c : t.columns) {
        if (c.offset == 0 || c.offset + static_cast<uint64_t>(c.length) > t.recordLength)
            throw EngineError(err::Corrupt, "表的字段超出记录长度: " + t.path);
        for (const int bit : {c.nullBit, c.varLengthBit})
            if (bit >= 0 && (static_cast<uint32_t>(bit / 8) >= t.nullFlagsLength ||
                             t.nullFlagsOffset + static_cast<uint64_t>(t.nullFlagsLength) > t.recordLength))
                throw EngineError(err::Corrupt, "表的 _NullFlags 字段已损坏: " + t.path);
    }
}

// Bytes 1-3: the day of the change, the year as the file already counts it.
Bytes lastUpdateBytes(uint8_t storedYear) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const int year = tm.tm_year + 1900;
    const int yy = storedYear >= 100 ? year - 1900 : year % 100;
    return {static_cast<uint8_t>(yy), static_cast<uint8_t>(tm.tm_mon + 1), static_cast<uint8_t>(tm.tm_mday)};
}

// ---- indexes ----

bool identifierByte(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

constexpr size_t kLongNameCut = 10;  // the name bytes of a field descriptor

// The file name an .inf entry (NDX1=..., CDX1=...) gives. The entries were written on
// Windows and may carry its paths (C:\DATA\NAME.NDX); the name may be GBK, whose trail
// bytes include the backslash, so the bytes are walked a character at a time.
std::string fileNameOfInfEntry(const std::string& value) {
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c >= 0x81 && c <= 0xFE && i + 1 < value.size())
            ++i;  // a double-byte character: its second byte is no separator
        else if (c == '\\' || c == '/' || c == ':')
            start = i + 1;
    }
    while (start < value.size() && value[start] == ' ') ++start;
    return value.substr(start);
}

// The index files FoxPro, dBase and Jet open with a table: the structural .cdx / .mdx of
// the same name, and the indexes the table's .inf file names (NDX1=..., CDX1=...).
std::vector<std::filesystem::path> indexFilesOf(const std::string& tablePath) {
    namespace fs = std::filesystem;
    const fs::path table(tablePath);
    const fs::path folder = table.parent_path().empty() ? fs::path(".") : table.parent_path();
    const std::string stem = lowerAscii(table.stem().string());
    std::vector<fs::path> out;
    std::vector<std::string> listed;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = lowerAscii(it->path().filename().string());
        if (name == stem + ".cdx" || name == stem + ".mdx") out.push_back(it->path());
        if (name == stem + ".inf") {
            // Read only when it is a regular file (a pipe would block the read); any other
            // file there is an index list that cannot be read, and refuses the edit below.
            std::error_code typeError;
            if (!fs::is_regular_file(it->path(), typeError)) {
                out.push_back(it->path());
                continue;
            }
            std::ifstream in(it->path());
            for (std::string line; std::getline(in, line);) {
                const size_t eq = line.find('=');
                if (eq == std::string::npos) continue;
                std::string value = line.substr(eq + 1);
                while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
                value = fileNameOfInfEntry(value);
                if (!value.empty()) listed.push_back(lowerAscii(value));
            }
        }
    }
    if (!listed.empty())
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            for (const auto& l : listed)
                if (lowerAscii(it->path().filename().string()) == l) out.push_back(it->path());
    return out;
}

// Whether an index names the field. Index headers keep their key expressions as text
// ("UPPER(NAME)", "DTOS(BIRTH)+STR(AGE,3)"); the field's name appearing there as a whole
// word (letter case aside) counts as indexed. Other header bytes that happen to spell
// the name only make the answer more cautious.
//
// A table of a Visual FoxPro database keeps its fields' long names in the .dbc and only
// their first ten bytes in the .dbf, while the index expressions use the long names:
// CONTACT_TY is indexed as "contact_type_id". So a name that fills the ten bytes of a
// Visual FoxPro field also counts as named by every longer word that begins with it,
// trailing digits aside (a cut name made unique ends in one: CONTACT_T2).
bool indexNames(const std::string& indexBytes, const std::string& name, bool mayBeTruncated) {
    if (name.empty()) return false;
    const std::string n = lowerAscii(name);
    const auto identifierAt = [&](size_t i) {
        return i < indexBytes.size() && identifierByte(static_cast<unsigned char>(indexBytes[i]));
    };
    for (size_t at = indexBytes.find(n); at != std::string::npos; at = indexBytes.find(n, at + 1)) {
        const bool before = at > 0 && identifierAt(at - 1);
        if (!before && !identifierAt(at + n.size())) return true;
    }
    if (!mayBeTruncated || n.size() < kLongNameCut) return false;
    std::string stem = n;
    while (stem.size() > 1 && std::isdigit(static_cast<unsigned char>(stem.back()))) stem.pop_back();
    for (size_t at = indexBytes.find(stem); at != std::string::npos; at = indexBytes.find(stem, at + 1)) {
        if (at > 0 && identifierAt(at - 1)) continue;
        size_t end = at + stem.size();
        while (identifierAt(end)) ++end;
        if (end - at > kLongNameCut) return true;
    }
    return false;
}

void refuseIndexedFields(const XbaseLayout& t, std::span<const FieldChange> changes) {
    auto files = indexFilesOf(t.path);
    // FoxPro opening the table by its link opens the indexes beside the link.
    if (!t.linkPath.empty())
        for (auto& f : indexFilesOf(t.linkPath)) files.push_back(std::move(f));
    if (files.empty()) return;
    for (const auto& f : files) {
        std::optional<std::string> headers = indexHeaderBytes(f);
        if (!headers) notUpdatable("此表的索引文件无法读取,不能修改: " + f.string());
        const std::string bytes = lowerAscii(std::move(*headers));
        for (const auto& ch : changes) {
            const auto i = static_cast<size_t>(ch.field);
            if (i < t.columnNames.size() && indexNames(bytes, t.columnNames[i], isVfp(t)))
                notUpdatable("此列有索引,不能修改");
        }
    }
}

// Records laid out as the reader saw the header would land across the fields of another
// structure. What describes it: the version, the header and record lengths, the table
// flags and language driver, and each field's name, type, place, width, decimals and
// flags. The rest changes as other programs use the table (the date, the record count, a
// Visual FoxPro autoincrement's next value), which leaves the records where they were.
void refuseChangedStructure(const XbaseLayout& t, const io::JournaledWrite& dbf) {
    if (t.header.empty()) return;
    const Bytes now = dbf.read(0, t.header.size());
    const auto was = [&](size_t i) { return static_cast<uint8_t>(t.header[i]); };
    bool same = now.size() == t.header.size() && now.size() >= kHeaderSize;
    for (const size_t i : {0, 8, 9, 10, 11, 28, 29}) same = same && now[i] == was(i);
    size_t d = kHeaderSize;
    for (; same && d < now.size() && was(d) != kHeaderTerminator; d += kDescriptorSize) {
        const size_t end = std::min(d + 19, now.size());
        for (size_t i = d; same && i < end; ++i) same = now[i] == was(i);
    }
    if (same && d < now.size()) same = now[d] == was(d);  // no field added in place of the end mark
    if (!same) notUpdatable("表的结构打开后已被其他程序改动,请重新打开后再修改: " + t.path);
}

}  // namespace

void updateXbaseRecord(const XbaseLayout& t, const std::vector<FieldInfo>& fields, uint32_t record,
                       std::span<const FieldChange> changes) {
    if (changes.empty()) return;
    if (t.readOnly) notUpdatable("文件只读,不能修改");
    io::requireWritable(t.path);
    checkLayout(t, fields);
    if (record >= t.recordCount) throw EngineError(err::NoCurrentRecord, "没有这条记录");
    for (const auto& ch : changes)
        if (ch.field < 0 || static_cast<size_t>(ch.field) >= t.columns.size())
            throw EngineError(err::ItemNotFound, "Item not found in this collection.");
    refuseIndexedFields(t, changes);

    io::JournaledWrite dbf(t.path);
    dbf.requireFile(t.file);
    refuseChangedStructure(t, dbf);
    const uint64_t at = t.headerLength + static_cast<uint64_t>(record) * t.recordLength;
    Bytes rec = dbf.read(at, t.recordLength);
    if (rec.size() != t.recordLength) throw EngineError(err::Corrupt, "记录超出文件末尾,不能修改: " + t.path);
    // The reader shows live records only: one marked deleted now was deleted by another
    // program since, and a value written into it would be in no record anyone reads.
    if (rec[0] == kDeletedFlag) notUpdatable("这条记录已被其他程序删除,不能修改");
    const Bytes header = dbf.read(0, 4);
    if (header.size() != 4) throw EngineError(err::Corrupt, "表头已损坏: " + t.path);

    // Every change is checked and encoded before either file is touched.
    RecordEditor editor(t, rec);
    std::vector<PendingMemo> memos;
    for (const auto& ch : changes) {
        if (ch.field < 0 || static_cast<size_t>(ch.field) >= t.columns.size())
            throw EngineError(err::ItemNotFound, "Item not found in this collection.");
        const auto i = static_cast<size_t>(ch.field);
        // A later change of the same field replaces an earlier one.
        std::erase_if(memos, [&](const PendingMemo& m) { return m.column == &t.columns[i]; });
        editor.apply(t.columns[i], fields[i], ch.value, memos);
    }

    if (!memos.empty()) {
        if (t.memoPath.empty() || t.memoKind == MemoKind::None) notUpdatable("找不到备注文件,不能修改备注列");
        io::requireWritable(t.memoPath);
        io::JournaledWrite memo(t.memoPath);
        memo.requireFile(t.memoFile);
        const std::vector<uint32_t> blocks = writeMemos(t, memo, memos);
        for (size_t k = 0; k < memos.size(); ++k) editor.pointTo(*memos[k].column, blocks[k]);
    }

    dbf.write(at, rec);
    dbf.write(1, lastUpdateBytes(header[1]));
    dbf.commit();
}

namespace {

// The journals of the memo files beside a table, whatever the case of their names.
void recoverMemoJournalsBeside(const std::string& tablePath) {
    namespace fs = std::filesystem;
    const fs::path table(tablePath);
    const std::string name = table.filename().string();
    const std::string stem = name.substr(0, name.size() - std::min<size_t>(4, name.size()));
    std::error_code ec;
    const std::string fpt = lowerAscii(stem + ".fpt"), dbt = lowerAscii(stem + ".dbt");
    const std::string journal = "-journal";
    std::vector<std::string> memos;
    for (fs::directory_iterator it(table.parent_path().empty() ? fs::path(".") : table.parent_path(), ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string l = lowerAscii(it->path().filename().string());
        if (l == fpt + journal || l == dbt + journal) {
            const std::string j = it->path().string();
            memos.push_back(j.substr(0, j.size() - journal.size()));
        } else if ((l == fpt || l == dbt) && it->is_symlink(ec)) {
            // A memo file that is a link is journaled beside the file it leads to.
            memos.push_back(io::linkTarget(it->path().string()));
        }
        ec.clear();
    }
    for (const auto& m : memos) io::recoverJournal(m);
}

}  // namespace

void recoverTableJournals(const std::string& tablePath) {
    // Journals lie beside the files themselves; beside a link only where an earlier
    // version of this program wrote through it.
    const std::string target = io::linkTarget(tablePath);
    io::recoverJournal(target);
    recoverMemoJournalsBeside(target);
    if (target == tablePath) return;
    io::recoverJournal(tablePath);
    recoverMemoJournalsBeside(tablePath);
}

void XbaseTable::update(RowId row, std::span<const FieldChange> changes) {
    XbaseLayout t;
    t.path = files_.targetPath;
    if (files_.targetPath != files_.tablePath) t.linkPath = files_.tablePath;
    t.memoPath = memo_ ? files_.memoPath : std::string();
    t.memoKind = memo_ ? files_.memoKind : MemoKind::None;
    t.codePage = codePageNumber_;
    t.version = layout_.version;
    t.headerLength = layout_.headerLength;
    t.recordLength = layout_.recordLength;
    t.recordCount = records_;
    t.nullFlagsOffset = nullFlagsOffset_;
    t.nullFlagsLength = nullFlagsLength_;
    t.readOnly = readOnly_;
    t.file = file_->identity();
    if (memo_) t.memoFile = memo_->identity();
    t.header = header_;
    if (layout_.isDbase2()) notUpdatable("dBase II 表不能修改");
    for (const auto& f : layout_.fields) {
        if (f.type == '0') continue;
        t.columns.push_back(XbaseColumn{f.type, f.offset, f.length, f.decimals, f.nullBit, f.lengthBit,
                                        f.type == 'I' && (f.flags & 0x0C) == 0x0C});
        t.columnNames.push_back(f.nameBytes);
    }
    if (row > UINT32_MAX) throw EngineError(err::NoCurrentRecord, "No current record.");
    updateXbaseRecord(t, infos_, static_cast<uint32_t>(row), changes);
    // The files changed under the read windows (and the memo file grew): read afresh.
    reloadFiles();
}

}  // namespace morvela::xbase

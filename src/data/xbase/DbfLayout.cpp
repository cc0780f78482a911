// SPDX-License-Identifier: MIT
#include "data/xbase/DbfLayout.h"

#include "data/EngineError.h"
#include "data/io/Coding.h"

namespace morvela::xbase {

namespace {

// Never returns, so callers need no fallback path after it. The text in what is a clause without a
// final full stop, since it is set between "is damaged: " and the closing point.
[[noreturn]] void damaged(const std::string& file, const std::string& what) {
    throw EngineError(err::Corrupt, "The table " + file + " is damaged: " + what + ".");
}

// Decides from the first byte alone whether the rest of the header is worth reading. A version
// added here also needs a look at memoKindOfVersion, whose default would otherwise give it Fpt.
bool isKnownVersion(uint8_t v) {
    switch (v) {
        case 0x02:
        case 0x03:
        case 0x30:
        case 0x31:
        case 0x32:
        case 0x43:
        case 0x63:
        case 0x83:
        case 0x8B:
        case 0xCB:
        case 0xF5:
        case 0xFB:
            return true;
        default:
            return false;
    }
}

// Consulted once a memo field has been found. The default covers every other accepted version, so
// 0x30 and 0xF5 both give Fpt.
MemoKind memoKindOfVersion(uint8_t v) {
    switch (v) {
        case 0x83:
            return MemoKind::Dbt3;
        case 0x8B:
        case 0xCB:
            return MemoKind::Dbt4;
        default:
            return MemoKind::Fpt;
    }
}

// The type letters some dBase or FoxPro version writes (dBase 7's +, @ and O too): any
// other byte where a letter belongs means the descriptors are not what the header says.
bool isFieldTypeLetter(char t) {
    // The match is case-sensitive, so a lowercase 'c' or a space is refused like any stray byte.
    return t != '\0' && std::string_view("CNFDLMGPBYTIVQW0+@O").find(t) != std::string_view::npos;
}

bool isMemoType(char t) { return t == 'M' || t == 'G' || t == 'P' || t == 'W'; }

// Cuts at the first NUL, then drops trailing spaces, so whatever follows the NUL is ignored. A
// name that fills the whole slot has no NUL and is kept entire. The bytes are not decoded here.
std::string fieldName(std::string_view raw) {
    size_t n = raw.find('\0');
    if (n == std::string_view::npos) n = raw.size();
    while (n > 0 && raw[n - 1] == ' ') --n;
    return std::string(raw.substr(0, n));
}

// Positions follow from the lengths; the stored offsets are junk in dBase files.
uint64_t placeFields(std::vector<DbfField>& fields) {
    // Byte 0 of a record is its deletion mark, so the first field starts at 1. Lengths 10 and 8
    // give offsets 1 and 11 and a return of 19, the size the record must have.
    uint64_t at = 1;
    for (auto& f : fields) {
        f.offset = static_cast<uint32_t>(at);
        at += f.length;
    }
    return at;
}

void readDbase2Descriptors(std::string_view head, DbfLayout& layout) {
    for (size_t i = 0; i < kDbase2MaxFields; ++i) {
        // The descriptors follow the 8-byte header directly.
        const size_t at = 8 + i * kDbase2DescriptorSize;
        if (at >= head.size() || static_cast<uint8_t>(head[at]) == kHeaderTerminator) break;
        // A descriptor cut off by the end of head is dropped, which keeps the fixed-offset reads
        // below in bounds.
        if (at + kDbase2DescriptorSize > head.size()) break;
        DbfField f;
        f.nameBytes = fieldName(head.substr(at, 11));
        f.type = head[at + 11];
        f.length = static_cast<uint8_t>(head[at + 12]);
        f.decimals = static_cast<uint8_t>(head[at + 15]);
        layout.fields.push_back(std::move(f));
    }
}

// Whether the descriptors go on past the header length to a terminator: then the header
// length is too short for them, and the records would begin inside them. Without a
// terminator the list ends at the header length, so what follows it must look like
// descriptors (a name, its NUL in byte 10, a type letter) before it counts as such.
bool descriptorsRunPastHeader(std::string_view head, size_t headerLength) {
    // The extra slot in the limit below leaves room for the terminator after a full set of fields.
    constexpr size_t kMostFields = 255;
    const size_t end = std::min(head.size(), kHeaderSize + (kMostFields + 1) * kDescriptorSize);
    size_t at = kHeaderSize;
    // A terminator inside the declared length settles the matter: the header agrees with itself.
    for (; at < std::min(end, headerLength); at += kDescriptorSize)
        if (static_cast<uint8_t>(head[at]) == kHeaderTerminator) return false;
    for (; at < end; at += kDescriptorSize) {
        // A terminator exactly at the header length is accepted, as no descriptor lies beyond the
        // header then. One found further on proves that the length is too short.
        if (static_cast<uint8_t>(head[at]) == kHeaderTerminator) return at > headerLength;
        // The bounds test must stay first, because the tests after it read up to byte 11 of the
        // slot.
        if (at + kDescriptorSize > end || head[at] == '\0' || head[at + 10] != '\0' ||
            !isFieldTypeLetter(head[at + 11]))
            return false;
    }
    // Running out of bytes without a terminator proves nothing, so the header length is believed.
    return false;
}

void readDescriptors(std::string_view head, DbfLayout& layout) {
    // Bounded by both the bytes at hand and the declared header, so record data is never read as a
    // descriptor.
    const size_t end = std::min<size_t>(head.size(), layout.headerLength);
    for (size_t at = kHeaderSize; at + kDescriptorSize <= end; at += kDescriptorSize) {
        if (static_cast<uint8_t>(head[at]) == kHeaderTerminator) break;
        DbfField f;
        f.nameBytes = fieldName(head.substr(at, 11));
        f.type = head[at + 11];
        f.length = static_cast<uint8_t>(head[at + 16]);
        f.decimals = static_cast<uint8_t>(head[at + 17]);
        // Other versions get 0 here, so whatever they keep in this byte is not taken for field
        // flags.
        f.flags = layout.isVisualFoxPro() ? static_cast<uint8_t>(head[at + 18]) : 0;
        layout.fields.push_back(std::move(f));
    }
}

// Clipper and some FoxPro-format writers keep a C field's length above 255 in the
// decimals byte; that reading is taken only when the record length confirms it.
void applyWideCharacterFields(DbfLayout& layout) {
    // Starts at 1 for the deletion mark, as placeFields does, so that the sum can be compared with
    // the record length.
    uint64_t wide = 1;
    bool any = false;
    for (const auto& f : layout.fields) {
        if (f.type == 'C' && f.decimals != 0) {
            // A stored length of 44 with 1 in the decimals byte reads as 44 + 256 = 300.
            wide += f.length + (static_cast<uint64_t>(f.decimals) << 8);
            any = true;
        } else {
            wide += f.length;
        }
    }
    // All or nothing: unless the sum matches exactly, no field is changed and the caller reports
    // the mismatch.
    if (!any || wide != layout.recordLength) return;
    for (auto& f : layout.fields) {
        if (f.type == 'C' && f.decimals != 0) {
            f.length += static_cast<uint32_t>(f.decimals) << 8;
            // The byte has been used up as part of the length and must not be read as a decimal
            // count too.
            f.decimals = 0;
        }
    }
}

// Visual FoxPro's _NullFlags: V/Q fields take a bit for "shorter than the width",
// then every nullable field a bit for "null", in field order.
void assignNullBits(DbfLayout& layout) {
    if (!layout.isVisualFoxPro()) return;
    for (size_t i = 0; i < layout.fields.size(); ++i)
        if (layout.fields[i].type == '0') {
            layout.nullFlagsField = static_cast<int>(i);
            break;
        }
    if (layout.nullFlagsField < 0) return;
    // One byte of flags holds 8 bits.
    const int available = static_cast<int>(layout.fields[static_cast<size_t>(layout.nullFlagsField)].length) * 8;
    int bit = 0;
    // Past the last available bit a field gets -1 instead of a position outside the flags field.
    auto take = [&] { return bit < available ? bit++ : (++bit, -1); };
    for (auto& f : layout.fields) {
        if (f.type == '0') continue;
        // The length bit must be taken before the null bit. A nullable C followed by a nullable V
        // gives C null bit 0, then V length bit 1 and null bit 2.
        if (f.type == 'V' || f.type == 'Q') f.lengthBit = take();
        if (f.flags & 0x02) f.nullBit = take();
    }
}

}  // namespace

// Returns 0 for a mark it does not know, which is no code page: the caller has to choose a
// fallback.
int codePageOfLanguageDriver(uint8_t mark) {
    switch (mark) {
        case 0x01:
            return 437;
        case 0x02:
            return 850;
        case 0x03:
            return 1252;
        case 0x04:
            return 10000;
        case 0x4D:
            return 936;
        case 0x4E:
            return 949;
        case 0x4F:
            return 950;
        case 0x50:
            return 874;
        case 0x57:
            return 1252;
        case 0x58:
            return 1252;
        case 0x59:
            return 1252;
        case 0x64:
            return 852;
        case 0x65:
            return 866;
        case 0x66:
            return 865;
        case 0x67:
            return 861;
        case 0x68:
            return 895;
        case 0x69:
            return 620;
        case 0x6A:
            return 737;
        case 0x6B:
            return 857;
        case 0x78:
            return 950;
        case 0x79:
            return 949;
        case 0x7A:
            return 936;
        case 0x7B:
            return 932;
        case 0x7C:
            return 874;
        case 0x7D:
            return 1255;
        case 0x7E:
            return 1256;
        case 0x96:
            return 10007;
        case 0x97:
            return 10029;
        case 0x98:
            return 10006;
        case 0xC8:
            return 1250;
        case 0xC9:
            return 1251;
        case 0xCA:
            return 1254;
        case 0xCB:
            return 1253;
        default:
            return 0;
    }
}

// The version byte picks the header form, then the descriptors are read, checked and placed. A
// file that is no known table throws UnrecognizedFormat, while a known version with an
// inconsistent header throws Corrupt. Since head may be only the beginning of the file, fileSize
// is passed separately.
DbfLayout parseDbfLayout(std::string_view head, uint64_t fileSize, const std::string& file) {
    DbfLayout layout;
    const auto* h = reinterpret_cast<const uint8_t*>(head.data());
    if (head.empty()) throw EngineError(err::UnrecognizedFormat, "The file " + file + " is empty, not a table.");
    layout.version = static_cast<uint8_t>(head[0]);
    if (!isKnownVersion(layout.version))
        throw EngineError(err::UnrecognizedFormat, "The file " + file + " is not a FoxPro or dBase table of a kind " +
                                                       "this program reads (version byte " + hexByte(layout.version) +
                                                       ").");
    if (layout.isDbase2()) {
        // The fixed part must be complete before the reads below, which reach byte 7.
        if (head.size() < 8) damaged(file, "the header is cut short");
        layout.headerCount = readU16(h + 1);
        layout.recordLength = readU16(h + 6);
        layout.headerLength = kDbase2DataStart;
        readDbase2Descriptors(head, layout);
    } else {
        if (head.size() < kHeaderSize) damaged(file, "the header is cut short");
        layout.headerCount = readU32(h + 4);
        layout.headerLength = readU16(h + 8);
        layout.recordLength = readU16(h + 10);
        layout.tableFlags = static_cast<uint8_t>(head[28]);
        layout.languageDriver = static_cast<uint8_t>(head[29]);
        layout.codePage = codePageOfLanguageDriver(layout.languageDriver);
        // A missing or unknown language mark falls back to the Simplified Chinese code page.
        if (layout.codePage == 0) layout.codePage = 936;
        // The least header is the fixed part plus one byte for the terminator.
        if (layout.headerLength < kHeaderSize + 1) damaged(file, "the header length is too small");
        if (layout.headerLength > fileSize) damaged(file, "the header runs past the end of the file");
        // Has to come before readDescriptors, which stops at the header length and would quietly
        // return too few fields.
        if (descriptorsRunPastHeader(head, layout.headerLength))
            damaged(file, "the header length is too short for its field descriptors");
        readDescriptors(head, layout);
    }
    for (size_t i = 0; i < layout.fields.size(); ++i)
        if (!isFieldTypeLetter(layout.fields[i].type))
            damaged(file, "field " + std::to_string(i + 1) + " has the type byte " +
                              hexByte(static_cast<uint8_t>(layout.fields[i].type)) +
                              ", which no dBase or FoxPro version uses");
    if (layout.recordLength == 0) damaged(file, "the record length is 0");
    // Placement is tried with the lengths as stored; only a mismatch brings in the wide reading.
    // With no fields the sum is 1, the deletion mark alone.
    if (placeFields(layout.fields) != layout.recordLength) {
        applyWideCharacterFields(layout);
        // Widening a field moves all those after it, so the offsets are computed again.
        const uint64_t used = placeFields(layout.fields);
        // Either way the records would be read from the wrong places.
        if (used != layout.recordLength)
            damaged(file, "the fields need " + std::to_string(used) + " bytes but a record has " +
                              std::to_string(layout.recordLength));
    }
    assignNullBits(layout);
    // A W field counts as a memo only when its length is 4.
    for (const auto& f : layout.fields)
        if (isMemoType(f.type) && !(f.type == 'W' && f.length != 4)) layout.hasMemoFields = true;
    if (layout.hasMemoFields) layout.memoKind = memoKindOfVersion(layout.version);
    return layout;
}

}  // namespace morvela::xbase

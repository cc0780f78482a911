// SPDX-License-Identifier: MIT
// The structure of a .dbf file: its header and field descriptors, read once when a
// table is opened. The reader decodes records with it; an update path can rewrite a
// record of the same size and find its memo file and code page from it.
//
// Table header (all integers little-endian):
//   offset size  meaning
//   0      1     version byte: 0x03 dBase III / FoxPro without memo, 0x83 dBase III with
//                .dbt, 0x8B/0xCB dBase IV with .dbt, 0xF5/0xFB FoxPro with .fpt,
//                0x30-0x32 Visual FoxPro, 0x43/0x63 dBase IV SQL, 0x02 dBase II (below)
//   1      3     last update YY MM DD
//   4      4     record count, deleted records included
//   8      2     header length = offset of the first record
//   10     2     record length, the deletion flag included
//   28     1     table flags (Visual FoxPro: 0x02 has memo)
//   29     1     language driver: names the code page of the text
//   32     32*n  field descriptors, ended by 0x0D (Visual FoxPro: 263 bytes follow)
// Field descriptor:
//   0      11    name, NUL-padded, in the table's code page
//   11     1     type letter
//   12     4     offset in the record (FoxPro; junk in dBase files, so not used)
//   16     1     length
//   17     1     decimals (some writers: high byte of a C field's length)
//   18     1     Visual FoxPro flags: 0x01 system, 0x02 nullable, 0x04 binary
// dBase II: count u16 at 1, date MM DD YY at 3, record length u16 at 6, 16-byte
// descriptors from 8 (name 11, type 11, length 12, decimals 15), records from 521.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvela::xbase {

inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kDescriptorSize = 32;
inline constexpr uint8_t kHeaderTerminator = 0x0D;
inline constexpr uint8_t kDeletedFlag = '*';
inline constexpr uint8_t kEndOfFileMark = 0x1A;
inline constexpr size_t kDbase2DataStart = 521;
inline constexpr size_t kDbase2DescriptorSize = 16;
inline constexpr size_t kDbase2MaxFields = 32;

enum class MemoKind : uint8_t { None, Fpt, Dbt3, Dbt4 };

// A memo pointer four bytes wide is a binary block number (Visual FoxPro's, and other
// writers' in the older versions); other widths hold the block as digits. The reader and
// the writer both go by this.
inline bool binaryMemoPointer(uint32_t width) { return width == 4; }

struct DbfField {
    std::string nameBytes;  // as stored, up to the first NUL
    char type = 'C';
    uint32_t offset = 0;  // from the start of the record (the flag is byte 0)
    uint32_t length = 0;
    uint8_t decimals = 0;
    uint8_t flags = 0;   // Visual FoxPro field flags
    int nullBit = -1;    // bit in _NullFlags saying the value is null, -1 for none
    int lengthBit = -1;  // V/Q: bit saying the value is shorter than the width
};

struct DbfLayout {
    uint8_t version = 0;
    uint32_t headerCount = 0;   // records the header claims, deleted ones included
    uint32_t headerLength = 0;  // where record 1 starts
    uint32_t recordLength = 0;
    uint8_t tableFlags = 0;
    uint8_t languageDriver = 0;
    int codePage = 936;                  // from the language driver, 936 for none or unknown
    std::vector<DbfField> fields;        // every descriptor, _NullFlags included
    int nullFlagsField = -1;             // index into fields, -1 when there is none
    MemoKind memoKind = MemoKind::None;  // the memo file the version calls for
    bool hasMemoFields = false;

    bool isVisualFoxPro() const { return version >= 0x30 && version <= 0x32; }
    bool isDbase2() const { return version == 0x02; }
};

// Reads the layout from the first bytes of a file (header may be shorter than the
// header length when the file is damaged). Throws EngineError with a message that
// names the file when the header cannot describe a readable table: among others a
// header length too short for the descriptors, field lengths that do not make up the
// record length, or a type byte that no dBase or FoxPro version writes.
DbfLayout parseDbfLayout(std::string_view head, uint64_t fileSize, const std::string& fileName);

// The code page a language-driver byte names, 0 when it names none we know.
int codePageOfLanguageDriver(uint8_t mark);

}  // namespace morvela::xbase

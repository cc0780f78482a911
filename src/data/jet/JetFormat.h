// SPDX-License-Identifier: MIT
// The on-disk layout of Jet 3 (Access 97), Jet 4 (Access 2000-2003) and ACE (.accdb,
// which keeps Jet 4's layout) files: named offsets, one set per version, so the reader
// here and a later in-place writer agree on every byte.
//
// File: pages of 2048 (Jet 3) or 4096 bytes; page n at n * pageSize. Page 0 is the
// database header; pages 1.. may be RC4-encoded with a per-page key (PageFile.h).
//
// Page 0 (bytes 0x18.. RC4-encoded with the fixed key C7 DA 39 6B, 126/128 bytes):
//   offset  size   meaning
//   0x00    4      00 01 00 00
//   0x04    16     "Standard Jet DB\0" or "Standard ACE DB\0"
//   0x14    1      version: 0 Jet 3, 1 Jet 4, 2.. ACE
//   0x3A    2      Jet 3: sort order LCID
//   0x3C    2      code page of Jet 3 text
//   0x3E    4      database key; not 0 = pages 1.. are RC4-encoded (ACE: Office-
//                  encrypted instead, see crypto/OfficeEncryption.h)
//   0x42    20/40  database password (Jet 4: also masked with the creation date)
//   0x6E    2      Jet 4: sort order LCID
//   0x72    8      Jet 4: creation date (double), source of the password mask
//
// Data page (type 0x01):           J3   J4
//   free space (u16)                2    2
//   owner TDEF page / "LVAL" (u32)  4    4
//   slot count (u16)                8    12
//   slot offsets (u16 each)         10   14
// Slot offset: low 13 bits = row start; 0xC000 deleted, 0x4000 pointer to a moved row
// (its first 4 bytes), 0x8000 the moved row itself. Row i ends where row i-1 starts
// (row 0 at the end of the page).
//
// Table definition (type 0x02), a chain of pages joined by the u32 at offset 4; each
// continuation page contributes its bytes from offset 8. Offsets in the joined buffer:
//                                   J3   J4
//   definition length (u32)         8    8
//   row count kept by Jet (u32)     12   16
//   max column count ever (u16)     21   41
//   variable column count (u16)     23   43
//   column count (u16)              25   45
//   logical index count (u32)       27   47
//   physical index count (u32)      31   51
//   owned-pages usage map (ptr)     35   55
//   free-pages usage map (ptr)      39   59
//   physical index entries          43   63   (8 / 12 bytes each)
// then the column descriptors (18 / 25 bytes), the column names (u8 / u16 byte length,
// then code-page bytes / UTF-16LE), the physical index blocks (39 / 52 bytes), the
// logical index blocks (20 / 28 bytes) and their names, and per long-value column its
// usage maps until column number 0xFFFF.
//
// Column descriptor:                J3   J4
//   type                            0    0
//   column number (u16)             1    5
//   variable column index (u16)     3    7
//   code page (u16)                 11   -
//   precision, scale (u8 each)      -    11, 12
//   flags (0x01 fixed length)       13   15
//   extra flags (0x01 compressible) -    16
//   fixed offset (u16)              14   21
//   length in bytes (u16)           16   23
//
// Row (see RowLayout.h): column count, fixed area, variable data, then from the end:
// the null mask (1 bit per column number, 1 = present), the variable column count,
// the variable offsets (Jet 3: low bytes plus a jump table), the end of the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "data/io/Coding.h"

namespace morvela::jet {

enum class JetVersion : uint8_t { Jet3 = 0, Jet4 = 1 };

// Page types, the first byte of every page.
inline constexpr uint8_t kPageHeader = 0x00;
inline constexpr uint8_t kPageData = 0x01;
inline constexpr uint8_t kPageTableDef = 0x02;
inline constexpr uint8_t kPageUsageBitmap = 0x05;

// Slot offset flags.
inline constexpr uint16_t kSlotOffsetMask = 0x1FFF;
inline constexpr uint16_t kSlotDeleted = 0xC000;
inline constexpr uint16_t kSlotPointer = 0x4000;
inline constexpr uint16_t kSlotMovedTarget = 0x8000;
inline constexpr uint16_t kSlotFlags = 0xC000;

// Column types (descriptor byte 0).
namespace coltype {
inline constexpr uint8_t Boolean = 0x01, Byte = 0x02, Integer = 0x03, Long = 0x04, Currency = 0x05, Single = 0x06,
                         Double = 0x07, DateTime = 0x08, Binary = 0x09, Text = 0x0A, Ole = 0x0B, Memo = 0x0C,
                         Guid = 0x0F, Numeric = 0x10, Complex = 0x12, BigInt = 0x13, ExtendedDate = 0x14;
}

// Column flags.
inline constexpr uint8_t kColumnFixed = 0x01;
inline constexpr uint8_t kColumnAutoNumber = 0x04;
// On a GUID column only (other kinds carry 0x40 in Jet 3 files too): a replication ID
// that Jet generates, an autonumber as much as 0x04 on a Long.
inline constexpr uint8_t kColumnAutoGuid = 0x40;
inline constexpr uint8_t kExtraCompressible = 0x01;
inline constexpr uint8_t kExtraCalculated = 0xC0;

// Long-value definition (12 bytes in the row, then the data when inline).
inline constexpr size_t kLongValueHeader = 12;
inline constexpr uint8_t kLongValueInline = 0x80;
inline constexpr uint8_t kLongValueSingle = 0x40;
inline constexpr uint8_t kLongValueChain = 0x00;

// The catalogue (MSysObjects): its definition is always on this page; a table's Id holds
// its definition page in the low 24 bits, and type 1 marks a table of this file.
inline constexpr uint32_t kCatalogPage = 2;
inline constexpr uint32_t kTablePageMask = 0x00FFFFFF;
inline constexpr int16_t kTypeLocalTable = 1;

// Header page.
namespace header {
inline constexpr size_t Version = 0x14;
inline constexpr size_t EncodedStart = 0x18;
inline constexpr size_t Jet3SortOrder = 0x3A;
inline constexpr size_t CodePage = 0x3C;
inline constexpr size_t DatabaseKey = 0x3E;
inline constexpr size_t Password = 0x42;
inline constexpr size_t Jet4SortOrder = 0x6E;
inline constexpr size_t CreationDate = 0x72;
}  // namespace header

// The offsets that differ between the versions.
struct JetFormat {
    JetVersion version;
    uint32_t pageSize;
    size_t headerEncodedLength;
    size_t passwordLength;

    // data pages
    size_t dataSlotCount;
    size_t dataSlotTable;

    // table definitions
    size_t tdefRowCount;
    size_t tdefMaxColumns;
    size_t tdefVarColumns;
    size_t tdefColumnCount;
    size_t tdefLogicalIndexCount;
    size_t tdefPhysicalIndexCount;
    size_t tdefOwnedMap;
    size_t tdefFreeMap;
    size_t tdefHeaderEnd;
    size_t physicalIndexEntrySize;
    size_t physicalIndexBlockSize;
    size_t logicalIndexBlockSize;
    size_t nameLengthSize;

    // column descriptors
    size_t columnSize;
    size_t colNumber;
    size_t colVarIndex;
    size_t colFlags;
    size_t colExtraFlags;  // 0: none
    size_t colFixedOffset;
    size_t colLength;

    // rows
    size_t rowColumnCountSize;  // bytes of the row's column count, also of nv and offsets

    bool jet3() const { return version == JetVersion::Jet3; }
};

inline constexpr JetFormat kJet3Format{
    .version = JetVersion::Jet3,
    .pageSize = 2048,
    .headerEncodedLength = 126,
    .passwordLength = 20,
    .dataSlotCount = 8,
    .dataSlotTable = 10,
    .tdefRowCount = 12,
    .tdefMaxColumns = 21,
    .tdefVarColumns = 23,
    .tdefColumnCount = 25,
    .tdefLogicalIndexCount = 27,
    .tdefPhysicalIndexCount = 31,
    .tdefOwnedMap = 35,
    .tdefFreeMap = 39,
    .tdefHeaderEnd = 43,
    .physicalIndexEntrySize = 8,
    .physicalIndexBlockSize = 39,
    .logicalIndexBlockSize = 20,
    .nameLengthSize = 1,
    .columnSize = 18,
    .colNumber = 1,
    .colVarIndex = 3,
    .colFlags = 13,
    .colExtraFlags = 0,
    .colFixedOffset = 14,
    .colLength = 16,
    .rowColumnCountSize = 1,
};
inline constexpr JetFormat kJet4Format{
    .version = JetVersion::Jet4,
    .pageSize = 4096,
    .headerEncodedLength = 128,
    .passwordLength = 40,
    .dataSlotCount = 12,
    .dataSlotTable = 14,
    .tdefRowCount = 16,
    .tdefMaxColumns = 41,
    .tdefVarColumns = 43,
    .tdefColumnCount = 45,
    .tdefLogicalIndexCount = 47,
    .tdefPhysicalIndexCount = 51,
    .tdefOwnedMap = 55,
    .tdefFreeMap = 59,
    .tdefHeaderEnd = 63,
    .physicalIndexEntrySize = 12,
    .physicalIndexBlockSize = 52,
    .logicalIndexBlockSize = 28,
    .nameLengthSize = 2,
    .columnSize = 25,
    .colNumber = 5,
    .colVarIndex = 7,
    .colFlags = 15,
    .colExtraFlags = 16,
    .colFixedOffset = 21,
    .colLength = 23,
    .rowColumnCountSize = 2,
};

// A row pointer: row number in the low byte, page number in the upper three.
struct RowPointer {
    uint32_t page = 0;
    uint16_t row = 0;
    static RowPointer from(uint32_t v) { return RowPointer{v >> 8, static_cast<uint16_t>(v & 0xFF)}; }
    bool isNull() const { return page == 0 && row == 0; }
};

}  // namespace morvela::jet

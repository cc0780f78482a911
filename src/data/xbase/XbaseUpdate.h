// SPDX-License-Identifier: MIT
// Writing an edited record back into a .dbf table (and its memo file), in place and
// through the journal. The reader describes the table's layout with XbaseLayout (what
// it already worked out when it opened the table) and calls updateXbaseRecord.
//
// What is written, per field type:
//   C        text in the table's code page, padded with spaces; a character the code
//            page lacks, or more bytes than the width, is refused
//   N, F     the number right-aligned in the width with the field's decimals (rounded
//            half away from zero, as FoxPro's ROUND); too wide is refused; Null = blanks
//   D        YYYYMMDD; a value with a time of day is refused; Null = blanks
//   L        T or F; Null = ?
//   M        a new block at the end of the memo file, then the record's pointer (last,
//            so a crash in between leaves only an unused block); Null = blank pointer
//   I, B, Y  (Visual FoxPro) little-endian binary; Null only through _NullFlags
//   T        (Visual FoxPro) Julian day and milliseconds; Null = both 0
//   V        (Visual FoxPro) text with its length byte and length bit
// G, P, W, Q and unknown types are refused, and so is a field that an index opened with
// the table names (the structural .cdx or .mdx, and those its .inf file lists), since
// the index is not rewritten: "此列有索引,不能修改". The header's last-update date is set.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "data/Source.h"
#include "data/io/FileIdentity.h"
#include "data/xbase/DbfLayout.h"

namespace morvela::xbase {

struct XbaseColumn {
    char type = 'C';      // the descriptor's type letter
    uint32_t offset = 0;  // within the record (the deletion flag is byte 0)
    uint32_t length = 0;
    uint8_t decimals = 0;
    int nullBit = -1;            // bit in _NullFlags that marks Null, -1 when none
    int varLengthBit = -1;       // V/Q: bit in _NullFlags that marks "shorter than the width"
    bool autoIncrement = false;  // Visual FoxPro autoincrement integer: the table assigns it
};

struct XbaseLayout {
    std::string path;      // the .dbf (a link followed to its file)
    std::string linkPath;  // the symbolic link the table was opened by, else empty
    std::string memoPath;  // empty when the table has no memo file
    MemoKind memoKind = MemoKind::None;
    int codePage = 936;
    uint8_t version = 0x03;  // byte 0; 0x30-0x32 store memo pointers as 4-byte integers
    uint32_t headerLength = 0;
    uint32_t recordLength = 0;
    uint32_t recordCount = 0;
    uint32_t nullFlagsOffset = 0;  // _NullFlags within the record; 0 when the table has none
    uint32_t nullFlagsLength = 0;
    std::vector<XbaseColumn> columns;  // parallel to the TableSource's fields()
    // The fields' names as stored (code-page bytes), parallel to columns.
    std::vector<std::string> columnNames;
    bool readOnly = false;  // opened read-only: every edit is refused
    // What the reader opened: the files (a file another program has put under their
    // names is not written) and the table's header as it was (a table whose structure
    // has been rewritten in place since is not written either). Empty: not checked.
    io::FileIdentity file;
    io::FileIdentity memoFile;
    std::string header;
};

// Writes the changes into record `record` (0-based, in file order). Throws EngineError
// when a change is refused; then neither file has changed.
void updateXbaseRecord(const XbaseLayout& layout, const std::vector<FieldInfo>& fields, uint32_t record,
                       std::span<const FieldChange> changes);

// Before a table is opened: puts back what an interrupted edit of the table or of its
// memo file changed (their journals lie beside them).
void recoverTableJournals(const std::string& tablePath);

}  // namespace morvela::xbase

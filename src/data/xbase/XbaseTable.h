// SPDX-License-Identifier: MIT
// One .dbf table as a TableSource: records in file order, deleted ones skipped, each
// value decoded only when it is read. The position index that count() builds is the
// sorted list of deleted record numbers, so a table without deletions costs nothing
// per record and rowAt() is a binary search.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/Source.h"
#include "data/xbase/DbfLayout.h"
#include "data/xbase/FileWindow.h"
#include "data/xbase/MemoFile.h"

namespace morvela::text {
class CodePage;
}

namespace morvela::xbase {

// The files of one table. locateMemo fills in the memo file, found whatever the
// case of its name; an update path finds and opens them the same way, for writing.
//
// A table may be a symbolic link to a file kept elsewhere. Its journal then lies beside
// that file, where every name of the table finds it, and so do the memo file and the
// indexes FoxPro opens with the file (the link's own folder is searched too).
struct TableFiles {
    std::string tablePath;   // as the folder lists it
    std::string targetPath;  // the file tablePath leads to, links followed
    std::string memoPath;    // empty when the table has no memo fields or the file is missing
    MemoKind memoKind = MemoKind::None;
};
void locateMemo(TableFiles& files, const DbfLayout& layout);
// ASCII letters to lower case: how file names are compared whatever their case, and
// how field names are looked for in index files.
std::string lowerAscii(std::string s);

class XbaseTable : public TableSource {
public:
    // Opens and checks the table; throws EngineError naming the file when it cannot be read.
    XbaseTable(const std::string& tablePath, const OpenOptions& options);

    const std::vector<FieldInfo>& fields() const override { return infos_; }
    bool first(RowId& row) override;
    bool next(RowId& row) override;
    int64_t count() override;
    int64_t countGuess() override { return records_; }  // deleted records included
    RowId rowAt(int64_t position) override;
    int64_t positionOf(RowId row) override;
    void read(RowId row, int field, Value& out) override;
    // Defined with the rest of the write path in XbaseUpdate.cpp.
    void update(RowId row, std::span<const FieldChange> changes) override;
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }

    // What an edit of this table needs: the layout, its files, the code page text is
    // read in (the connect text's, or the table's own).
    const DbfLayout& layout() const { return layout_; }
    const TableFiles& files() const { return files_; }
    int codePage() const { return codePageNumber_; }
    // After this table's files were written: reads see the new bytes.
    void reloadFiles();
    void close();
    // Parts of the records for readers on other threads, each a copy of this table
    // with files of its own.
    size_t partCount() override;
    std::unique_ptr<PartReader> partReader() override;
    // The stored bytes of a text or text memo value that read() would not give as Null.
    bool readStored(RowId row, int field, StoredText& out);
    // The next live record from record on, before end; record is left just after it.
    bool nextInRange(uint32_t& record, uint32_t end, RowId& row);

private:
    enum class Decode : uint8_t {
        Text,
        Varchar,
        Number,
        Date,
        DateTime,
        Logical,
        Memo,
        MemoBinary,
        Integer,
        Double,
        Currency,
        Varbinary,
        Raw
    };
    struct Column {
        uint32_t offset;
        uint32_t length;
        Decode decode;
        bool binaryPointer;  // memo pointer as a 4-byte integer
        int nullBit;
        int lengthBit;
        uint8_t decimals;  // digits after the point in N and F fields
    };
    // What a field type letter reads as: the type the field shows and how its bytes are
    // decoded. Some letters mean one thing at one width only (FoxPro's B is a double at 8
    // bytes and a memo pointer otherwise): width 0 matches any width.
    struct FieldKind {
        char letter;
        uint8_t width;
        DataType type;
        Decode decode;
    };
    static FieldKind kindOf(const DbfField& f);

    // The fields of one record are read one after another: its place is kept while
    // the window holds it.
    const uint8_t* record(RowId row) {
        if (row == lastRow_ && lastFill_ == file_->fills()) return lastRecord_;
        return locateRecord(row);
    }
    const uint8_t* locateRecord(RowId row);
    // Calls visit(record, flag byte) for each of the first `records` records, looking only
    // at their flags, through the window a run of records at a time, until visit returns
    // false; returns the record it stopped at, or `records`.
    template <typename Visit>
    uint32_t scanFlags(uint32_t records, Visit visit);
    bool isLive(uint32_t row);
    bool flagSet(const uint8_t* rec, int bit) const;
    // The stored length of a varchar or varbinary field at p: its last byte when the
    // record's length bit is set, else the whole width.
    size_t varLength(const uint8_t* rec, const uint8_t* p, const Column& c) const {
        size_t n = c.length;
        if (c.lengthBit >= 0 && flagSet(rec, c.lengthBit) && n > 0) n = std::min<size_t>(p[n - 1], n - 1);
        return n;
    }
    void decodeText(const uint8_t* p, size_t n, std::u16string& out) const;  // replaces out
    void readMemo(const uint8_t* rec, const uint8_t* p, const Column& c, Value& out);
    // Where the memo a field points at lies; false when it has none.
    bool findMemo(const uint8_t* rec, const uint8_t* p, const Column& c, uint64_t& offset, uint64_t& length);
    // The bytes of a located memo, in place or copied into scratch_.
    const uint8_t* memoBytes(uint64_t offset, size_t length);
    std::u16string& memoText(Value& out);
    void decodeValue(RowId row, int field, Value& out);  // read() without the damage check

    TableFiles files_;
    DbfLayout layout_;
    std::string header_;  // the header's bytes as opened, up to the first record
    std::unique_ptr<FileWindow> file_;
    std::unique_ptr<MemoFile> memo_;
    const text::CodePage* codePage_ = nullptr;
    int codePageNumber_ = 936;
    uint32_t records_ = 0;  // complete records present, at most the header's count
    std::vector<FieldInfo> infos_;
    std::vector<Column> columns_;
    uint32_t nullFlagsOffset_ = 0;
    uint32_t nullFlagsLength_ = 0;

    RowId lastRow_ = ~RowId{0};
    uint64_t lastFill_ = 0;
    const uint8_t* lastRecord_ = nullptr;

    bool counted_ = false;
    int64_t live_ = 0;
    std::vector<uint32_t> deleted_;  // sorted record numbers of deleted records
    std::string scratch_;            // memo bytes before decoding
    std::u16string spareText_;       // a memo value's buffer while the value is Null
    bool readOnly_ = false;
};

}  // namespace morvela::xbase

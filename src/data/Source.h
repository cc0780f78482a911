// SPDX-License-Identifier: MIT
// The seam between the DAO-style objects and the file readers. Each file family
// (Access .mdb, a folder of .dbf tables) implements DatabaseSource and TableSource;
// Recordset, Fields and Database are written once on top of them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "data/Value.h"

namespace morvela {

// What a reader knows of a column beyond its DAO type.
struct FieldInfo {
    std::u16string name;
    DataType type = DataType::Text;
    int32_t size = 0;        // declared width: characters for text, bytes for binary, 0 where none
    bool required = false;   // Null is refused on update
    uint8_t precision = 0;   // Decimal, and the width of xBase N/F fields (typed numbers kept exact)
    uint8_t scale = 0;       // Decimal, and decimals of xBase N/F fields
    // Access files: the type code of the column's descriptor, which a calculated column's
    // values need not have (they are of resultType); 0 from other sources.
    int16_t fileType = 0;
    int16_t resultType = 0;   // a calculated column's, else 0
    std::string complexKind{};  // a complex column's: "attachment", "multi-value:Text", "version-history"
    bool allowZeroLength = true;  // text and memo: "" is accepted on update
};

// An opaque handle to one live row, meaningful only to the source that made it
// (a record number for xBase, page and slot for Jet).
using RowId = uint64_t;

// One change of an update: the field position and its new value.
struct FieldChange {
    int field = 0;
    Value value;
};

// A text value as the file stores it, for a reader that can use the bytes as they
// are (the export copies text already in code page 936). Valid until the next read.
struct StoredText {
    enum class Form : uint8_t {
        Bytes,  // in codePage; 0 for bytes that are their own code units (U+0000-U+00FF)
        Jet4,   // Jet 4's UTF-16LE, or after FF FE its compressed form
    };
    Form form = Form::Bytes;
    int codePage = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// One thread's reader of the parts a table's forward scan divides into (see
// TableSource::partCount): made on the thread that owns the source, then used by one
// other thread at a time, each part read on its own and in any order.
class PartReader {
public:
    virtual ~PartReader() = default;
    // Starts on part i: next() then gives its live rows in the recordset's order.
    virtual void begin(size_t part) = 0;
    virtual bool next(RowId& row) = 0;
    // As TableSource::read.
    virtual void read(RowId row, int field, Value& out) = 0;
    // The stored form of a text value that is not Null; false when the field is not
    // text, the value is Null, or the source has no such form (read() it then).
    virtual bool readStored(RowId row, int field, StoredText& out) = 0;
};

class TableSource {
public:
    virtual ~TableSource() = default;

    virtual const std::vector<FieldInfo>& fields() const = 0;

    // Forward scan in the recordset's order, without counting.
    virtual bool first(RowId& row) = 0;  // false when the table has no live row
    virtual bool next(RowId& row) = 0;   // false after the last live row

    // Counts the live rows and builds the compact position index; repeat calls are cheap.
    virtual int64_t count() = 0;
    // The count the file itself records, read without a walk: a damaged or carelessly
    // written file may have it wrong, so it only sizes things; -1 when there is none.
    virtual int64_t countGuess() { return -1; }
    // After count(): the row at a position (0-based) and the position of a row.
    virtual RowId rowAt(int64_t position) = 0;
    virtual int64_t positionOf(RowId row) = 0;

    // Decodes one value of a row into out, reusing out's buffers.
    virtual void read(RowId row, int field, Value& out) = 0;

    // Writes changed values of one row back to the file. Throws EngineError when the
    // change is refused; a refused change leaves the file as it was.
    virtual void update(RowId row, std::span<const FieldChange> changes);

    // The forward scan divided into parts that threads may read side by side: the
    // rows of parts 0, 1, ... one after another are the rows first() and next() give.
    // 0 when the source cannot be read that way.
    virtual size_t partCount() { return 0; }
    virtual std::unique_ptr<PartReader> partReader() { return nullptr; }
    // While part readers run, from the thread that owns the source: lets the file's
    // pages read so far leave memory (they are read again when needed).
    virtual void shed() {}
};

class DatabaseSource {
public:
    virtual ~DatabaseSource() = default;
    // Every table, system tables included, in any order (Database sorts them).
    virtual std::vector<std::u16string> tableNames() = 0;
    // The names of tables the catalogue marks as system objects (Access's hidden
    // tables, MSys ones among them); none by default.
    virtual std::vector<std::u16string> systemTableNames() { return {}; }
    virtual std::shared_ptr<TableSource> openTable(const std::u16string& name) = 0;
    virtual void close() {}
};

// What the connect text asks of a reader.
struct OpenOptions {
    std::string password;          // after ";pwd="
    int codePage = 0;              // ";codepage=N": 0 means the file's own
    bool readOnly = false;
};

}  // namespace morvela

// SPDX-License-Identifier: MIT
// The operations the windows and the export call, with DAO's names: DBEngine,
// Workspace, Database, TableDef, Recordset, Fields, Field. Objects are shared and
// reference-counted; a Recordset is one object however many hold it, so moving it
// moves it for all of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/EngineError.h"
#include "data/Source.h"
#include "data/Value.h"

namespace morvela {

class Recordset;
class Database;

class Field {
public:
    const std::u16string& Name() const;
    DataType Type() const;
    int16_t TypeCode() const { return static_cast<int16_t>(Type()); }
    const FieldInfo& Info() const;
    // The value in the current record; throws 3021 at EOF or BOF.
    const morvela::Value& Value() const;
    // Between Recordset::Edit and Update: the new value of this field.
    void SetValue(const morvela::Value& v);

private:
    friend class Recordset;
    Field(Recordset* rs, int index) : rs_(rs), index_(index) {}
    Recordset* rs_;
    int index_;
};

class Fields {
public:
    int16_t Count() const { return static_cast<int16_t>(fields_.size()); }
    Field& operator()(int index);
    Field& operator()(const std::u16string& name);  // case-insensitive, first match; 3265 otherwise
    Field& operator()(const char16_t* name) { return (*this)(std::u16string(name)); }

private:
    friend class Recordset;
    std::vector<Field> fields_;
};

class Recordset : public std::enable_shared_from_this<Recordset> {
public:
    Recordset(std::shared_ptr<TableSource> source, std::u16string name);
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    const std::u16string& Name() const { return name_; }

    void MoveFirst();
    void MoveLast();
    void MoveNext();
    void MovePrevious();
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    // DAO's count: the records visited so far, and the whole count once MoveLast has run.
    int32_t RecordCount() const;
    morvela::Fields& Fields() { return fields_; }

    // For the grid: whether the records have been counted, and their number (counting
    // on demand); the current position, and moving straight to a position.
    bool IsCounted() const { return counted_; }
    int64_t CountedRecords();
    int64_t AbsolutePosition() const;  // -1 at EOF/BOF
    void Move(int64_t position);       // to the record at position (0-based); EOF beyond the end

    // Updates in DAO's way: Edit, Field::SetValue, Update (or CancelUpdate).
    void Edit();
    void Update();
    void CancelUpdate();
    bool Editing() const { return editing_; }

    TableSource& Source() { return *source_; }
    // After records rows were read past the recordset (by the source's part readers):
    // where a walk over them with MoveNext would have left it, at EOF.
    void WalkedToEnd(int64_t records);

private:
    friend class Field;
    const morvela::Value& valueOf(int index);
    void setCurrent(RowId row, int64_t position);
    void setEof();
    void ensureCounted();

    std::shared_ptr<TableSource> source_;
    std::u16string name_;
    morvela::Fields fields_;

    RowId row_ = 0;
    int64_t position_ = -1;  // -1 when not known (before counting) or off the records
    int64_t visited_ = 0;    // highest position + 1 seen, for RecordCount before MoveLast
    bool eof_ = true;
    bool bof_ = true;
    bool counted_ = false;

    // Values decoded for the current record; generation_ invalidates them on a move.
    std::vector<morvela::Value> cache_;
    std::vector<uint64_t> cachedAt_;
    uint64_t generation_ = 1;

    bool editing_ = false;
    std::vector<FieldChange> pending_;
};

class TableDef {
public:
    // DAO's attribute bit of tables the catalogue keeps as system objects.
    static constexpr int32_t dbSystemObject = static_cast<int32_t>(0x80000002u);

    explicit TableDef(std::u16string name, int32_t attributes = 0)
        : name_(std::move(name)), attributes_(attributes) {}
    const std::u16string& Name() const { return name_; }
    int32_t Attributes() const { return attributes_; }
    bool IsSystemObject() const { return (attributes_ & dbSystemObject) == dbSystemObject; }

private:
    std::u16string name_;
    int32_t attributes_ = 0;
};

class Database {
public:
    Database(std::shared_ptr<DatabaseSource> source, std::string name);
    ~Database();
    const std::string& Name() const { return name_; }
    // Every table, system tables included, in case-insensitive alphabetical order.
    std::vector<std::shared_ptr<TableDef>> TableDefs();
    std::shared_ptr<Recordset> OpenRecordset(const std::u16string& name);
    void Close();
    bool IsOpen() const { return source_ != nullptr; }

private:
    std::shared_ptr<DatabaseSource> source_;
    std::string name_;
};

class Workspace {
public:
    // name: an Access file, or a folder ending in "/" for "FoxPro 2.6".
    // connect: "FoxPro 2.6" (optionally ";codepage=N"), or ";pwd=..." for an Access file
    // (";codepage=N;pwd=..." also; the password runs to the end of the text).
    std::shared_ptr<Database> OpenDatabase(const std::string& name, bool options = false, bool readOnly = false,
                                           const std::string& connect = ";pwd=");
};

class DBEngine {
public:
    static std::shared_ptr<Workspace> Workspaces(int index);
};

// The connect text taken apart.
struct ConnectInfo {
    std::string type;  // "FoxPro 2.6", or empty for Access
    OpenOptions options;
    bool hasPassword = false;
};
ConnectInfo parseConnect(const std::string& connect);

// Readers, registered by the families' own files.
std::shared_ptr<DatabaseSource> openXbaseFolder(const std::string& folder, const OpenOptions& options);
std::shared_ptr<DatabaseSource> openJetFile(const std::string& path, const OpenOptions& options);
// Whether the file begins as an Access (Jet or ACE) file does, whatever its name: web
// sites renamed their databases .asa or .asp so that they could not be downloaded.
bool looksLikeAccessFile(const std::string& path);

// Case-insensitive comparison of names as Jet and the FoxPro driver compare them
// (ASCII and Latin letters fold; others compare by code unit).
int compareNamesNoCase(const std::u16string& a, const std::u16string& b);
bool equalNamesNoCase(const std::u16string& a, const std::u16string& b);
// The index of the field of that name (compared as above); -1 when there is none.
int fieldNamed(const std::vector<FieldInfo>& fields, const std::u16string& name);

}  // namespace morvela

// SPDX-License-Identifier: MIT
// The column kinds only ACE (Access 2007 and later) has, read on top of the Jet 4
// layout:
//
// Complex columns (type 0x12): the row holds a u32 key; descriptor bytes 11-14 hold the
// ComplexID of the column's row in MSysComplexColumns (ColumnName, ComplexTypeObjectID,
// FlatTableID, ConceptualTableID, ComplexID). FlatTableID is the TDEF page of a hidden
// table `f_<hex>_<column>` whose rows carry the values: a Long `_<column>` with the
// parent's key (extra flags 0x08), an autonumber with the value's own id (the order of
// the list), and the columns of the template table that ComplexTypeObjectID names:
// `MSysComplexType_Attachment` (FileData, FileFlags, FileName, FileTimeStamp, FileType,
// FileURL), `MSysComplexType_<T>` (a multi-value list of T in `Value`) or
// `MSysComplexTypeVH_<hex>` (version history: a memo and its `Modified_<GUID>` date).
//
// Calculated columns (extra flags 0xC0): stored as variable columns; the value is
//   16 zero bytes, u32 n, n bytes of the result, 3 zero bytes
// (for a memo result inside a long value), typed by the column's ResultType property
// (MSysObjects.LvProp), which may differ from the descriptor's type.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/Source.h"
#include "data/jet/ColumnValue.h"
#include "data/jet/PropertyBlob.h"
#include "data/jet/TableDefinition.h"

namespace morvela::jet {

struct JetFile;
class JetTable;

// What the catalogue of one ACE file says about complex columns: names of objects by
// id, and MSysComplexColumns, read when a table first needs it.
class AceCatalog {
public:
    struct ComplexColumn {
        uint32_t flatPage = 0;
        std::u16string templateName;
    };

    // objects: catalogue ids and names; complexColumnsPage: TDEF of MSysComplexColumns
    // (0 when the file has none).
    AceCatalog(std::unordered_map<int32_t, std::u16string> objects, uint32_t complexColumnsPage)
        : names_(std::move(objects)), complexColumnsPage_(complexColumnsPage) {}

    // The catalogue row of a ComplexID; throws EngineError 3049 when it has none.
    const ComplexColumn& complexColumn(const std::shared_ptr<JetFile>& file, uint32_t complexId);

private:
    void load(const std::shared_ptr<JetFile>& file);

    std::unordered_map<int32_t, std::u16string> names_;
    uint32_t complexColumnsPage_;
    std::recursive_mutex mutex_;  // tables of one file may be read from several threads
    bool loaded_ = false;
    std::map<uint32_t, ComplexColumn> columns_;
};

// The complex and calculated columns of one table.
class AceColumns {
public:
    // Null when the table has neither kind. Sets each calculated column's resultType,
    // from the catalogue unless the definition has its properties already.
    static std::unique_ptr<AceColumns> forTable(const std::shared_ptr<JetFile>& file, TableDefinition& def);
    ~AceColumns();

    // The DAO description of complex and calculated columns (fields in column order).
    void describe(const TableDefinition& def, std::vector<FieldInfo>& fields);

    // The list of a complex column for a row's key.
    void readComplex(const JetColumn& c, uint32_t key, Value& out);

private:
    struct Flat;
    explicit AceColumns(std::shared_ptr<JetFile> file);
    Flat& flatOf(const JetColumn& c);

    std::shared_ptr<JetFile> file_;
    std::map<uint16_t, std::unique_ptr<Flat>> flats_;  // by column number
};

// Whether decodeColumn hands the column to decodeAceValue.
bool aceDecodes(const JetColumn& c);

// A complex or calculated column's value from its stored bytes in the row.
void decodeAceValue(const ValueContext& ctx, const JetColumn& c, const uint8_t* p, uint16_t len, Value& out);

// Edits that ACE files need refused: any change to an Office-encrypted file (its pages
// would have to be encrypted again), and changes to complex or calculated columns.
// Throws EngineError 3027 with a message for the user.
void refuseAceEdit(const JetFile& file, const TableDefinition& def, std::span<const FieldChange> changes);

// ResultType of each column named in a table's property blob (ACE files); columns
// without one are left out.
std::map<std::u16string, uint8_t> calculatedResultTypes(const PropertyBlob& blob);

// Sets the resultType of the definition's calculated columns from the blob.
void applyCalculatedResultTypes(const PropertyBlob& blob, TableDefinition& def);

}  // namespace morvela::jet

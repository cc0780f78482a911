// SPDX-License-Identifier: MIT
#include "data/jet/AceColumns.h"

#include <algorithm>
#include <cstring>

#include "data/Engine.h"
#include "data/EngineError.h"
#include "data/jet/JetTable.h"
#include "data/text/Utf.h"

namespace morvela::jet {

namespace {

// Turns the stored bytes of complex and calculated columns into values, and refuses edits to them.
// A complex column's key goes through the file's catalogue to a hidden table, whose rows are
// indexed by parent key on the first read and then gathered into one list per parent row. A
// calculated value is unwrapped from its frame and decoded by its result type, which forTable has
// to set on the definition before values are read. The catalogue is shared by the file's tables
// and locked; the hidden tables and their indexes belong to one AceColumns.
constexpr uint8_t kExtraComplexKey = 0x08;  // the flat table's column holding the parent's key
// The wrapper of a calculated value: 16 zero bytes, u32 length, the value, 3 zero bytes.
constexpr size_t kCalculatedHeader = 20;

std::string quoted(const std::u16string& name) { return "'" + text::toUtf8(name) + "'"; }

// A template name's kind, and the DAO type of the list's values.
struct TemplateKind {
    ComplexKind kind = ComplexKind::MultiValue;
    DataType type = DataType::ComplexText;
    std::string name;  // as the dump forms give it
};

// Matches the name exactly, case included, and leaves out untouched when it returns false.
// "MSysComplexType_Long" gives MultiValue, ComplexLong and "multi-value:Long"; the same prefix
// with an ending that is not in the table is unknown.
bool templateKind(const std::u16string& templateName, TemplateKind& out) {
    constexpr std::u16string_view kPrefix = u"MSysComplexType_";
    constexpr std::u16string_view kVersionPrefix = u"MSysComplexTypeVH_";
    const std::u16string_view n(templateName);
    if (n.substr(0, kVersionPrefix.size()) == kVersionPrefix) {
        out = {ComplexKind::VersionHistory, DataType::ComplexText, "version-history"};
        return true;
    }
    if (n.substr(0, kPrefix.size()) != kPrefix) return false;
    const std::u16string_view t = n.substr(kPrefix.size());
    if (t == u"Attachment") {
        out = {ComplexKind::Attachment, DataType::Attachment, "attachment"};
        return true;
    }
    static constexpr struct {
        std::u16string_view name;
        DataType type;
    } kValueTypes[] = {{u"Text", DataType::ComplexText},       {u"Long", DataType::ComplexLong},
                       {u"Short", DataType::ComplexInteger},   {u"UnsignedByte", DataType::ComplexByte},
                       {u"IEEESingle", DataType::ComplexSingle}, {u"IEEEDouble", DataType::ComplexDouble},
                       {u"GUID", DataType::ComplexGuid},       {u"Decimal", DataType::ComplexDecimal}};
    for (const auto& v : kValueTypes) {
        if (t != v.name) continue;
        out = {ComplexKind::MultiValue, v.type, "multi-value:" + text::toUtf8(t)};
        return true;
    }
    return false;
}

}  // namespace

// Keys are column names as the blob spells them, so callers compare them without regard to case. A
// column that has the property twice keeps the later one.
std::map<std::u16string, uint8_t> calculatedResultTypes(const PropertyBlob& blob) {
    std::map<std::u16string, uint8_t> out;
    if (blob.jet3) return out;
    for (const ObjectProperties& object : blob.objects) {
        if (object.rawName.empty()) continue;  // the table's own
        // The raw name is UTF-16 in bytes, two to a character: 10 bytes make 5 characters, and an
        // odd last byte is dropped.
        std::u16string owner(object.rawName.size() / 2, u'\0');
        for (size_t i = 0; i < owner.size(); ++i)
            owner[i] = static_cast<char16_t>(readU16(reinterpret_cast<const uint8_t*>(object.rawName.data()) + 2 * i));
        for (const Property& p : object.properties)
            if (!p.value.empty() && equalNamesNoCase(p.name, u"ResultType")) out[owner] = p.value[0];
    }
    return out;
}

// Columns the blob does not mention keep the resultType they had; where that is 0, describe and
// decodeAceValue fall back to the descriptor's own type.
void applyCalculatedResultTypes(const PropertyBlob& blob, TableDefinition& def) {
    const auto types = calculatedResultTypes(blob);
    for (auto& c : def.columns) {
        if (!c.calculated()) continue;
        for (const auto& [name, t] : types)
            if (equalNamesNoCase(name, c.name)) c.resultType = t;
    }
}

// ---- the catalogue ----

void AceCatalog::load(const std::shared_ptr<JetFile>& file) {
    // Set before the table is opened, because opening it can come back to complexColumn on this
    // thread; with the flag still false that call would start loading again, without end.
    loaded_ = true;
    // With no such table columns_ stays empty, and complexColumn then throws for every id it is
    // asked for.
    if (complexColumnsPage_ == 0) return;
    JetTable t(file, readTableDefinition(file->pages, *file->format, complexColumnsPage_));
    const int id = fieldNamed(t.fields(), u"ComplexID");
    const int flat = fieldNamed(t.fields(), u"FlatTableID");
    const int type = fieldNamed(t.fields(), u"ComplexTypeObjectID");
    if (id < 0 || flat < 0 || type < 0)
        throw EngineError(err::Corrupt, "MSysComplexColumns lacks its ComplexID, FlatTableID or ComplexTypeObjectID");
    Value v;
    RowId row = 0;
    for (bool more = t.first(row); more; more = t.next(row)) {
        t.read(row, id, v);
        // A row without a Long ComplexID cannot be found by any column, so it is passed over
        // rather than treated as damage.
        if (!v.is<int32_t>()) continue;
        const auto complexId = static_cast<uint32_t>(v.as<int32_t>());
        ComplexColumn c;
        t.read(row, flat, v);
        // Only the page bits of the id are kept, since flatPage is later given to
        // readTableDefinition. A row without the id leaves 0, which complexColumn reports as
        // having no entry.
        if (const auto* x = v.get<int32_t>()) c.flatPage = static_cast<uint32_t>(*x) & kTablePageMask;
        t.read(row, type, v);
        if (const auto* x = v.get<int32_t>()) {
            // Names are looked up by the whole id, without the mask. An id that is not found
            // leaves the template name empty, which templateKind does not recognise, so the error
            // comes when the column is read.
            const auto it = names_.find(*x);
            if (it != names_.end()) c.templateName = it->second;
        }
        columns_[complexId] = std::move(c);
    }
}

// The reference stays good after the lock is released: the load runs once, nothing changes
// columns_ afterwards, and a std::map does not move its entries.
const AceCatalog::ComplexColumn& AceCatalog::complexColumn(const std::shared_ptr<JetFile>& file, uint32_t complexId) {
    const std::lock_guard lock(mutex_);  // recursive: loading opens a table, which asks again
    if (!loaded_) load(file);
    const auto it = columns_.find(complexId);
    if (it == columns_.end() || it->second.flatPage == 0)
        throw EngineError(err::Corrupt, "the complex column with id " + std::to_string(complexId) +
                                            " has no entry in MSysComplexColumns");
    return it->second;
}

// ---- one table's columns ----

struct AceColumns::Flat {
    std::shared_ptr<JetTable> table;
    TemplateKind kind;
    int key = -1, id = -1;
    int value = -1, modified = -1;  // multi-value: value; version history: both
    int fileData = -1, fileName = -1, fileType = -1, fileUrl = -1, fileTimeStamp = -1, fileFlags = -1;
    bool indexed = false;
    std::unordered_map<uint32_t, std::vector<RowId>> rows;  // by the parent's key, in id order
};

AceColumns::AceColumns(std::shared_ptr<JetFile> file) : file_(std::move(file)) {}
// Defined here, where Flat is complete, because destroying the map of unique_ptr<Flat> needs the
// full type and the header only declares it.
AceColumns::~AceColumns() = default;

// May change def: the result types have to be in it before describe or decodeAceValue looks at its
// calculated columns.
std::unique_ptr<AceColumns> AceColumns::forTable(const std::shared_ptr<JetFile>& file, TableDefinition& def) {
    const bool complex = std::any_of(def.columns.begin(), def.columns.end(),
                                     [](const JetColumn& c) { return c.type == coltype::Complex; });
    const bool calculated = std::any_of(def.columns.begin(), def.columns.end(),
                                        [](const JetColumn& c) { return c.calculated(); });
    if (!complex && !calculated) return nullptr;
    // The catalogue itself has no calculated columns; one that claims some is not
    // looked up in itself.
    if (calculated && def.page != kCatalogPage && !def.propertiesRead) {
        // The table's row of the catalogue holds the properties.
        JetTable catalog(file, readTableDefinition(file->pages, *file->format, kCatalogPage));
        const int id = fieldNamed(catalog.fields(), u"Id");
        const int type = fieldNamed(catalog.fields(), u"Type");
        const int props = fieldNamed(catalog.fields(), u"LvProp");
        Value v;
        RowId row = 0;
        // Walks the catalogue from its first row until the table is found. If one of the three
        // columns is missing the loop never starts, and the result types stay as they were.
        for (bool more = id >= 0 && type >= 0 && props >= 0 && catalog.first(row); more; more = catalog.next(row)) {
            catalog.read(row, type, v);
            if (!v.is<int16_t>() || v.as<int16_t>() != kTypeLocalTable) continue;
            catalog.read(row, id, v);
            // The id is masked down to its page bits before it is compared, as def.page is a bare
            // page number.
            if (!v.is<int32_t>() || (static_cast<uint32_t>(v.as<int32_t>()) & kTablePageMask) != def.page) continue;
            catalog.read(row, props, v);
            if (const auto* b = v.get<Bytes>()) applyCalculatedResultTypes(readPropertyBlob(*b), def);
            // One row describes the table, so the search ends here even if that row holds no
            // property bytes.
            break;
        }
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<AceColumns>(new AceColumns(file));
}

void AceColumns::describe(const TableDefinition& def, std::vector<FieldInfo>& fields) {
    for (size_t i = 0; i < def.columns.size() && i < fields.size(); ++i) {
        const JetColumn& c = def.columns[i];
        FieldInfo& info = fields[i];
        if (c.calculated()) {
            // A copy that looks like an ordinary column of the result type, so that describeColumn
            // gives the type, size and the rest that a reader of the value will meet. The stored
            // type is then put back in fileType, while resultType tells what the expression
            // yields.
            JetColumn result = c;
            result.type = c.resultType ? c.resultType : c.type;
            result.extraFlags = 0;
            info = describeColumn(result, *file_->format);
            info.fileType = c.type;
            info.resultType = result.type;
        } else if (c.type == coltype::Complex) {
            // Set before the lookup, so that a column whose catalogue entry is damaged or whose
            // template is unknown still has a type, and the table can be opened for its other
            // columns.
            info.type = DataType::ComplexText;
            info.size = 0;
            try {
                TemplateKind kind;
                if (templateKind(file_->ace->complexColumn(file_, c.complexId).templateName, kind)) {
                    info.type = kind.type;
                    info.complexKind = kind.name;
                }
            } catch (const EngineError&) {
                // A damaged catalogue: the values say so when they are read.
            }
        }
    }
}

// Opens the hidden table on first use and keeps it by column number. The slot is filled only at
// the end, after every check, so a column that failed is tried again and throws again on the next
// call instead of being used half set up.
AceColumns::Flat& AceColumns::flatOf(const JetColumn& c) {
    auto& slot = flats_[c.number];
    if (slot) return *slot;
    auto flat = std::make_unique<Flat>();
    const AceCatalog::ComplexColumn& entry = file_->ace->complexColumn(file_, c.complexId);
    if (!templateKind(entry.templateName, flat->kind))
        throw EngineError(err::Corrupt, "the complex column " + quoted(c.name) + " has an unknown template " +
                                            quoted(entry.templateName));
    flat->table = std::make_shared<JetTable>(file_, readTableDefinition(file_->pages, *file_->format, entry.flatPage));
    const auto& fields = flat->table->fields();
    const auto& columns = flat->table->definition().columns;
    for (size_t i = 0; i < columns.size(); ++i) {
        const JetColumn& k = columns[i];
        // The autonumber test comes first, so a Long that carries both flags is taken as the
        // value's id and not as the parent's key.
        if (k.type == coltype::Long && (k.flags & kColumnAutoNumber)) flat->id = static_cast<int>(i);
        else if (k.type == coltype::Long && (k.extraFlags & kExtraComplexKey)) flat->key = static_cast<int>(i);
    }
    if (flat->key < 0) {  // by its name, "_<column>", where the flag is missing
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i].type == coltype::Long && static_cast<int>(i) != flat->id && !columns[i].name.empty() &&
                columns[i].name[0] == u'_')
                flat->key = static_cast<int>(i);
    }
    if (flat->key < 0 || flat->id < 0)
        throw EngineError(err::Corrupt, "the hidden table of the complex column " + quoted(c.name) +
                                            " lacks its key or id column");
    // Values come only from plain columns: a hidden table is never read through another.
    const auto plain = [&](int i) { return i >= 0 && columns[static_cast<size_t>(i)].type != coltype::Complex ? i : -1; };
    switch (flat->kind.kind) {
        case ComplexKind::Attachment:
            flat->fileData = plain(fieldNamed(fields, u"FileData"));
            flat->fileName = plain(fieldNamed(fields, u"FileName"));
            flat->fileType = plain(fieldNamed(fields, u"FileType"));
            flat->fileUrl = plain(fieldNamed(fields, u"FileURL"));
            flat->fileTimeStamp = plain(fieldNamed(fields, u"FileTimeStamp"));
            flat->fileFlags = plain(fieldNamed(fields, u"FileFlags"));
            // Only the data and the name are required; the other four may be missing, and
            // readComplex then leaves those members of the file as they are by default.
            if (flat->fileData < 0 || flat->fileName < 0)
                throw EngineError(err::Corrupt, "the hidden table of the attachment column " + quoted(c.name) +
                                                    " lacks FileData or FileName");
            break;
        case ComplexKind::MultiValue:
            flat->value = plain(fieldNamed(fields, u"Value"));
            if (flat->value < 0)
                throw EngineError(err::Corrupt, "the hidden table of the multi-value column " + quoted(c.name) +
                                                    " lacks its Value column");
            break;
        case ComplexKind::VersionHistory:
            // These columns are found by type, as their names differ from table to table: the
            // first memo is the text and the first date is when it was modified.
            for (size_t i = 0; i < columns.size(); ++i) {
                if (columns[i].type == coltype::Memo && flat->value < 0) flat->value = static_cast<int>(i);
                if (columns[i].type == coltype::DateTime && flat->modified < 0) flat->modified = static_cast<int>(i);
            }
            if (flat->value < 0 || flat->modified < 0)
                throw EngineError(err::Corrupt, "the hidden table of the version history " + quoted(c.name) +
                                                    " lacks its memo or date column");
            break;
    }
    slot = std::move(flat);
    return *slot;
}

// The first call scans the whole hidden table and groups its rows by parent key, so later calls
// need one hash lookup and read only the rows they return. Rows added to the hidden table after
// that scan are not seen through this object.
void AceColumns::readComplex(const JetColumn& c, uint32_t key, Value& out) {
    Flat& flat = flatOf(c);
    JetTable& t = *flat.table;
    if (!flat.indexed) {
        struct Entry {
            uint32_t key;
            int32_t id;
            RowId row;
        };
        std::vector<Entry> entries;
        Value v;
        RowId row = 0;
        for (bool more = t.first(row); more; more = t.next(row)) {
            t.read(row, flat.key, v);
            const auto* k = v.get<int32_t>();
            // A value without a parent key belongs to no row and is left out.
            if (!k) continue;
            // The parent row's key is read as unsigned, so the signed Long is converted to match:
            // a stored -1 is found under 4294967295.
            const uint32_t parent = static_cast<uint32_t>(*k);
            t.read(row, flat.id, v);
            // A missing id counts as 0, which puts the value before those with positive ids;
            // values with equal ids stay in scan order because the sort is stable.
            entries.push_back({parent, v.is<int32_t>() ? v.as<int32_t>() : 0, row});
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.key != b.key ? a.key < b.key : a.id < b.id; });
        // The index is filled only after the scan has succeeded. A read that throws midway leaves
        // rows empty and indexed false, so the next call starts afresh and no row is entered
        // twice.
        for (const auto& e : entries) flat.rows[e.key].push_back(e.row);
        flat.indexed = true;
    }
    // A key with no rows gives an empty list of the right kind, not null. Null is what
    // decodeAceValue returns when the row holds no key at all.
    auto list = std::make_shared<ComplexList>();
    list->kind = flat.kind.kind;
    const auto it = flat.rows.find(key);
    if (it != flat.rows.end()) {
        Value v;
        for (const RowId row : it->second) {
            switch (flat.kind.kind) {
                case ComplexKind::MultiValue: {
                    t.read(row, flat.value, v);
                    list->values.push_back(v);
                    break;
                }
                case ComplexKind::VersionHistory: {
                    MemoVersion version;
                    t.read(row, flat.value, version.text);
                    t.read(row, flat.modified, version.modified);
                    list->versions.push_back(std::move(version));
                    break;
                }
                case ComplexKind::Attachment: {
                    AttachedFile f;
                    t.read(row, flat.fileName, v);
                    if (const auto* s = v.get<std::u16string>()) f.name = *s;
                    if (flat.fileType >= 0) {
                        t.read(row, flat.fileType, v);
                        if (const auto* s = v.get<std::u16string>()) f.type = *s;
                    }
                    t.read(row, flat.fileData, v);
                    // The bytes are handed on as the hidden table holds them; nothing is unpacked
                    // here.
                    if (const auto* b = v.get<Bytes>()) f.stored = *b;
                    if (flat.fileUrl >= 0) {
                        t.read(row, flat.fileUrl, v);
                        if (const auto* s = v.get<std::u16string>()) f.url = *s;
                    }
                    if (flat.fileTimeStamp >= 0) {
                        t.read(row, flat.fileTimeStamp, v);
                        if (const auto* d = v.get<Date>()) f.timeStamp = *d;
                    }
                    if (flat.fileFlags >= 0) {
                        t.read(row, flat.fileFlags, v);
                        if (const auto* x = v.get<int32_t>()) f.flags = *x;
                    }
                    list->files.push_back(std::move(f));
                    break;
                }
            }
        }
    }
    out = Complex{std::move(list)};
}

// ---- values ----

bool aceDecodes(const JetColumn& c) { return c.type == coltype::Complex || c.calculated(); }

namespace {

// The result of a calculated column, n bytes at p, in the form of type t. Fixed-size
// results are framed as a one-column row (column count, the value, the null mask) so
// that the decoder of every other fixed column reads them.
void decodeResult(const ValueContext& ctx, uint8_t t, const uint8_t* p, size_t n, const JetColumn& c,
                  Value& out) {
    // Text and binary results leave here even at length 0, so only the other types turn a length
    // of 0 into null.
    switch (t) {
        case coltype::Text:
        case coltype::Memo:
            decodeJet4Text(p, n, out.textBuffer());
            return;
        case coltype::Binary:
        case coltype::Ole:
            out.bytesBuffer().assign(p, p + n);
            return;
        default:
            break;
    }
    if (n == 0) {
        out.setNull();
        return;
    }
    if (t == coltype::Boolean) {  // a byte, FF or 00, not the null-mask bit of a Boolean column
        out = p[0] != 0;
        return;
    }
    if (t == coltype::Numeric) {
        // VARIANT's DECIMAL: u16 tag, u8 scale, u8 sign, u32 high, u64 low.
        if (n < 16) throw EngineError(err::Corrupt, "the calculated value of column " + quoted(c.name) + " is cut short");
        Decimal d;
        d.scale = p[2];
        d.negative = (p[3] & 0x80) != 0;
        // The magnitude is a 96-bit integer with its high 32 bits stored first: high 0, low 12345
        // and scale 2 stand for 123.45.
        d.magnitude = (static_cast<unsigned __int128>(readU32(p + 4)) << 64) | readU64(p + 8);
        // The stored form has no precision of its own, so the full 28 digits are given, which is
        // also the largest scale accepted below.
        d.precision = 28;
        if (d.scale > 28)
            throw EngineError(err::Corrupt, "the calculated decimal of " + quoted(c.name) + " has a scale of " +
                                                std::to_string(d.scale));
        // Zero may be stored with the sign bit set; clearing it leaves a single form of zero.
        if (d.magnitude == 0) d.negative = false;
        out = d;
        return;
    }
    constexpr size_t kLargest = 16;  // a GUID
    // The first two bytes are the column count, 1, low byte first. A 4-byte Long becomes 01 00,
    // its four bytes, then 01 for the null mask: 7 bytes, the length + 3 passed to parse.
    uint8_t row[2 + kLargest + 1] = {1, 0};
    // Keeps the copy within row: anything past 16 bytes is cut off.
    const size_t length = std::min(n, kLargest);
    std::memcpy(row + 2, p, length);
    row[2 + length] = 0x01;  // present
    static const TableDefinition kOneColumn = [] {
        TableDefinition d;
        d.format = &kJet4Format;
        return d;
    }();
    // A plain fixed column with no extra flags, so decodeColumn does not take it for a calculated
    // one and send it back to decodeAceValue.
    JetColumn value;
    value.name = c.name;
    value.type = t;
    value.flags = kColumnFixed;
    value.length = static_cast<uint16_t>(length);
    RowLayout layout;
    layout.parse(kJet4Format, kOneColumn, row, static_cast<uint16_t>(length + 3), 0, 0);
    decodeColumn(ctx, value, layout, out);
}

}  // namespace

void decodeAceValue(const ValueContext& ctx, const JetColumn& c, const uint8_t* p, uint16_t len, Value& out) {
    if (c.type == coltype::Complex) {
        // Fewer than 4 bytes cannot hold a key, so the cell counts as null.
        if (len < 4) {
            out.setNull();
            return;
        }
        if (!ctx.ace) throw EngineError(err::Corrupt, "the complex column " + quoted(c.name) + " cannot be resolved");
        ctx.ace->readComplex(c, readU32(p), out);
        return;
    }
    const uint8_t type = c.resultType ? c.resultType : c.type;
    std::span<const uint8_t> wrapped(p, len);
    // Either type can call for a long value: the result type when it is a memo or OLE object, or
    // the column's own type in the descriptor. The bytes in the row are then only a reference to
    // the wrapped value, which is fetched with the caller's scratch buffer, so that buffer must
    // stay untouched until the result is decoded.
    if (type == coltype::Memo || type == coltype::Ole || c.isLongValue())
        wrapped = readLongValue(*ctx.file, *ctx.format, p, len, *ctx.scratch);
    // No bytes at all, not even a wrapper, is how a null result appears.
    if (wrapped.empty()) {
        out.setNull();
        return;
    }
    if (wrapped.size() < kCalculatedHeader)
        throw EngineError(err::Corrupt, "the calculated value of column " + quoted(c.name) + " is cut short");
    const uint32_t n = readU32(wrapped.data() + 16);
    // Subtracting is sound because the size was checked above, and unlike adding to n it cannot
    // overflow. A wrapped Long has 27 bytes, 20 + 4 + 3, which leaves 7: n = 4 passes and n = 8 is
    // refused. The three closing bytes are not required.
    if (n > wrapped.size() - kCalculatedHeader)
        throw EngineError(err::Corrupt, "the calculated value of column " + quoted(c.name) + " claims " +
                                            std::to_string(n) + " bytes, more than it holds");
    decodeResult(ctx, type, wrapped.data() + kCalculatedHeader, n, c, out);
}

// Only checks and throws, so it has to run before anything is written. One refused field rejects
// the whole set of changes, even if the others could be made.
void refuseAceEdit(const JetFile& file, const TableDefinition& def, std::span<const FieldChange> changes) {
    if (changes.empty()) return;
    if (file.officeEncrypted)
        throw EngineError(err::NotUpdatable, "这个数据库用 Office 加密保护,本程序只能读取,不能修改");
    for (const auto& ch : changes) {
        // A field number outside the table is no concern of this check and is passed over, which
        // also keeps the index below in range.
        if (ch.field < 0 || static_cast<size_t>(ch.field) >= def.columns.size()) continue;
        const JetColumn& c = def.columns[static_cast<size_t>(ch.field)];
        if (c.type == coltype::Complex)
            throw EngineError(err::NotUpdatable, kComplexNotEditable);
        if (c.calculated()) throw EngineError(err::NotUpdatable, "计算列的值由表达式算出,不能修改");
    }
}

}  // namespace morvela::jet

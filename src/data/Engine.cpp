// SPDX-License-Identifier: MIT
#include "data/Engine.h"

#include <algorithm>

#include "data/jet/crypto/Primitives.h"
#include "data/text/Utf.h"

namespace morvela {

namespace {

// Folds to lower case, as strcasecmp does, so that punctuation such as "_" sorts
// before letters, which is also the order Jet's catalogue keeps.
char16_t foldCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    // Latin-1 upper-case letters, except the multiplication sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    // Units above Latin-1 are not folded, so two Cyrillic names that differ only in case count as
    // different.
    return c;
}

}  // namespace

// The first differing folded unit decides; when one name begins the other, the shorter sorts
// first. "a_b" comes before "aB", as '_' (0x5F) is below 'b' (0x62), and "AB" before "abc".
int compareNamesNoCase(const std::u16string& a, const std::u16string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = foldCase(a[i]);
        const char16_t y = foldCase(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

// Folding maps one unit to one unit, so names of different lengths can be turned down without
// comparing them.
bool equalNamesNoCase(const std::u16string& a, const std::u16string& b) {
    return a.size() == b.size() && compareNamesNoCase(a, b) == 0;
}

// Gives the index of the first match, or -1 when there is none.
int fieldNamed(const std::vector<FieldInfo>& fields, const std::u16string& name) {
    for (size_t i = 0; i < fields.size(); ++i)
        if (equalNamesNoCase(fields[i].name, name)) return static_cast<int>(i);
    return -1;
}

// ---- Field / Fields ----

const std::u16string& Field::Name() const { return Info().name; }
DataType Field::Type() const { return Info().type; }
const FieldInfo& Field::Info() const { return rs_->source_->fields()[static_cast<size_t>(index_)]; }
// Shows what the source holds: a value given to SetValue is not seen here until Update has written
// it.
const morvela::Value& Field::Value() const { return rs_->valueOf(index_); }

// Keeps at most one pending change for a field, so setting it twice before Update writes only the
// later value.
void Field::SetValue(const morvela::Value& v) {
    if (!rs_->editing_) throw EngineError(err::UpdateWithoutEdit, "Update or CancelUpdate without AddNew or Edit.");
    for (auto& change : rs_->pending_) {
        if (change.field == index_) {
            change.value = v;
            return;
        }
    }
    rs_->pending_.push_back(FieldChange{index_, v});
}

Field& Fields::operator()(int index) {
    if (index < 0 || static_cast<size_t>(index) >= fields_.size())
        throw EngineError(err::ItemNotFound, "Item not found in this collection.");
    return fields_[static_cast<size_t>(index)];
}

Field& Fields::operator()(const std::u16string& name) {
    for (auto& f : fields_)
        if (equalNamesNoCase(f.Name(), name)) return f;
    throw EngineError(err::ItemNotFound, "Item not found in this collection: " + text::toUtf8(name));
}

// ---- Recordset ----

Recordset::Recordset(std::shared_ptr<TableSource> source, std::u16string name)
    : source_(std::move(source)), name_(std::move(name)) {
    // Each Field keeps a pointer to this recordset, which therefore has to stay at its address
    // while its fields are in use.
    const size_t n = source_->fields().size();
    fields_.fields_.reserve(n);
    for (size_t i = 0; i < n; ++i) fields_.fields_.push_back(Field(this, static_cast<int>(i)));
    cache_.resize(n);
    cachedAt_.assign(n, 0);
    MoveFirst();
}

// Raising generation_ makes every cached value stale at once, without clearing the cache. A
// negative position means that the row's number is not known; visited_ then stays as it was.
void Recordset::setCurrent(RowId row, int64_t position) {
    row_ = row;
    position_ = position;
    eof_ = bof_ = false;
    if (position >= 0) visited_ = std::max(visited_, position + 1);
    ++generation_;
}

// Leaves bof_ alone. Callers that end before the first record, or in an empty table, set the flags
// themselves afterwards.
void Recordset::setEof() {
    eof_ = true;
    position_ = -1;
    ++generation_;
}

// Counting is put off until a move or a caller needs it. The current row's position is then taken
// from the source, so that it agrees with rowAt.
void Recordset::ensureCounted() {
    if (counted_) return;
    source_->count();
    counted_ = true;
    if (!eof_ && !bof_) position_ = source_->positionOf(row_);
}

// An empty table sets both eof_ and bof_, here and in MoveLast.
void Recordset::MoveFirst() {
    CancelUpdate();
    RowId row = 0;
    if (source_->first(row)) {
        setCurrent(row, 0);
    } else {
        setEof();
        bof_ = true;
    }
}

void Recordset::MoveLast() {
    CancelUpdate();
    ensureCounted();
    const int64_t n = source_->count();
    visited_ = n;
    if (n == 0) {
        setEof();
        bof_ = true;
        return;
    }
    setCurrent(source_->rowAt(n - 1), n - 1);
}

// From before the first record it goes to the first one; from the last record it goes to eof_, and
// only a further call throws.
void Recordset::MoveNext() {
    if (eof_) throw EngineError(err::NoCurrentRecord, "No current record.");
    CancelUpdate();
    if (bof_) {
        MoveFirst();
        return;
    }
    // The source advances the id it is given, so it works on a copy.
    RowId row = row_;
    const int64_t nextPosition = position_ >= 0 ? position_ + 1 : -1;
    if (source_->next(row)) {
        setCurrent(row, nextPosition);
    } else {
        setEof();
    }
}

void Recordset::MovePrevious() {
    if (bof_) throw EngineError(err::NoCurrentRecord, "No current record.");
    CancelUpdate();
    ensureCounted();
    const int64_t n = source_->count();
    // The end counts as position n: with three records, stepping back from eof_ gives at = 3 and
    // lands on row 2, the last. From row 0 there is nothing before, and the recordset goes to
    // bof_.
    const int64_t at = eof_ ? n : position_;
    if (at <= 0) {
        setEof();
        eof_ = false;
        bof_ = true;
        return;
    }
    setCurrent(source_->rowAt(at - 1), at - 1);
}

// Leaves the recordset as a MoveNext loop over that many records would, without visiting them.
// MoveFirst comes first because it drops a pending edit, clears bof_ and finds out whether the
// table is empty.
void Recordset::WalkedToEnd(int64_t records) {
    MoveFirst();
    if (eof_) return;
    visited_ = std::max(visited_, records);
    setEof();
}

// Until the records are counted this is only the furthest point reached: 1 just after opening a
// table of 100 records, 100 after MoveLast. Larger counts are capped at INT32_MAX.
int32_t Recordset::RecordCount() const {
    const int64_t n = counted_ ? source_->count() : visited_;
    return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

// Gives the full count without leaving the current record.
int64_t Recordset::CountedRecords() {
    ensureCounted();
    return source_->count();
}

int64_t Recordset::AbsolutePosition() const {
    if (eof_ || bof_) return -1;
    if (position_ < 0) return source_->positionOf(row_);
    return position_;
}

// The argument is a record number from 0, not a distance. With 10 records, 9 is the last one, 10
// or more goes to eof_, and a negative number to bof_.
void Recordset::Move(int64_t position) {
    CancelUpdate();
    ensureCounted();
    const int64_t n = source_->count();
    if (position < 0) {
        setEof();
        eof_ = false;
        bof_ = true;
        return;
    }
    if (position >= n) {
        setEof();
        return;
    }
    // Staying on the same record keeps its cached values, though a pending edit has already been
    // dropped above.
    if (position == position_ && !eof_ && !bof_) return;
    setCurrent(source_->rowAt(position), position);
}

// Each field is read from the source when first asked for on a record, then served from its cache
// slot. The reference points into that slot, which a later read of the same field overwrites, so
// copy a value that must outlast a move.
const morvela::Value& Recordset::valueOf(int index) {
    if (eof_ || bof_) throw EngineError(err::NoCurrentRecord, "No current record.");
    const auto i = static_cast<size_t>(index);
    if (cachedAt_[i] != generation_) {
        source_->read(row_, index, cache_[i]);
        cachedAt_[i] = generation_;
    }
    return cache_[i];
}

// Calling it again during an edit discards the changes collected so far.
void Recordset::Edit() {
    if (eof_ || bof_) throw EngineError(err::NoCurrentRecord, "No current record.");
    editing_ = true;
    pending_.clear();
}

void Recordset::Update() {
    if (!editing_) throw EngineError(err::UpdateWithoutEdit, "Update or CancelUpdate without AddNew or Edit.");
    std::vector<FieldChange> changes;
    // The edit is ended before the source is called, so if the write throws, the changes are gone
    // and Edit has to be called again.
    changes.swap(pending_);
    editing_ = false;
    if (changes.empty()) return;
    source_->update(row_, changes);
    ++generation_;  // re-read what the file now holds
}

// Every move calls this, so changes not yet passed to Update are lost when the record is left.
void Recordset::CancelUpdate() {
    editing_ = false;
    pending_.clear();
}

// ---- Database ----

Database::Database(std::shared_ptr<DatabaseSource> source, std::string name)
    : source_(std::move(source)), name_(std::move(name)) {}

Database::~Database() = default;

std::vector<std::shared_ptr<TableDef>> Database::TableDefs() {
    if (!source_) throw EngineError(err::ObjectClosed, "Object invalid or no longer set.");
    auto names = source_->tableNames();
    // Names that differ only in case keep the order the source gave them.
    std::stable_sort(names.begin(), names.end(),
                     [](const std::u16string& a, const std::u16string& b) { return compareNamesNoCase(a, b) < 0; });
    auto system = source_->systemTableNames();
    // Sorted by plain comparison, as binary_search below needs; a name therefore counts as a
    // system table only when its case matches too.
    std::sort(system.begin(), system.end());
    std::vector<std::shared_ptr<TableDef>> defs;
    defs.reserve(names.size());
    for (auto& n : names) {
        const bool isSystem = std::binary_search(system.begin(), system.end(), n);
        defs.push_back(std::make_shared<TableDef>(std::move(n), isSystem ? TableDef::dbSystemObject : 0));
    }
    return defs;
}

std::shared_ptr<Recordset> Database::OpenRecordset(const std::u16string& name) {
    if (!source_) throw EngineError(err::ObjectClosed, "Object invalid or no longer set.");
    return std::make_shared<Recordset>(source_->openTable(name), name);
}

void Database::Close() {
    if (!source_) return;
    // Detached before closing, so that the database counts as closed even if close() throws, and a
    // second Close does nothing.
    auto s = std::move(source_);
    source_.reset();
    s->close();
}

// ---- Workspace / DBEngine ----

ConnectInfo parseConnect(const std::string& connect) {
    ConnectInfo info;
    // For ";codepage=936;pwd=a;b" the type is the empty text before the first ';', the code page
    // is 936, and the password is "a;b".
    size_t pos = connect.find(';');
    info.type = connect.substr(0, pos);
    while (pos != std::string::npos) {
        const size_t start = pos + 1;
        const size_t eq = connect.find('=', start);
        const size_t semi = connect.find(';', start);
        // A piece without '=' is skipped; without this test its key would run on into the next
        // piece.
        if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
            pos = semi;
            continue;
        }
        std::string key = connect.substr(start, eq - start);
        for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key == "pwd") {  // a password may hold ';': it runs to the end
            info.options.password = connect.substr(eq + 1);
            info.hasPassword = true;
            break;
        }
        const std::string value = connect.substr(eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1);
        if (key == "codepage") {
            try {
                info.options.codePage = std::stoi(value);
            } catch (const std::exception&) {
                throw EngineError(err::CannotOpen, "Invalid code page in the connect text: " + value);
            }
        }
        // Keys other than these two are passed over without an error.
        pos = semi;
    }
    return info;
}

std::shared_ptr<Database> Workspace::OpenDatabase(const std::string& name, bool /*options*/, bool readOnly,
                                                  const std::string& connect) {
    ConnectInfo info = parseConnect(connect);
    // The password is needed only while the file opens; its copy goes with the open.
    struct Wipe {
        // Refers to the password inside info. Being declared after info, it is destroyed first,
        // while the string still exists, and this also happens when opening throws.
        std::string& s;
        ~Wipe() { jet::crypto::wipe(s.data(), s.size()); }
    } wipePassword{info.options.password};
    info.options.readOnly = readOnly;
    std::shared_ptr<DatabaseSource> source;
    // The type must match exactly, case included; an empty type means an Access file.
    if (info.type == "FoxPro 2.6") {
        source = openXbaseFolder(name, info.options);
    } else if (info.type.empty()) {
        source = openJetFile(name, info.options);
    } else {
        throw EngineError(err::CannotOpen, "Could not find installable ISAM: " + info.type);
    }
    return std::make_shared<Database>(std::move(source), name);
}

std::shared_ptr<Workspace> DBEngine::Workspaces(int index) {
    if (index != 0) throw EngineError(err::ItemNotFound, "Item not found in this collection.");
    // The engine's one default workspace, kept for the whole run.
    static const auto workspace = std::make_shared<Workspace>();
    return workspace;
}

}  // namespace morvela

// SPDX-License-Identifier: MIT
// An Access file as a DatabaseSource: the header and the password check, the
// catalogue (MSysObjects, whose definition is always on page 2), the choice of the
// code page of Jet 3 text, and opening a table by name.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "data/Engine.h"
#include "data/io/FileIdentity.h"
#include "data/io/JournaledWrite.h"
#include "data/jet/AceColumns.h"
#include "data/jet/ColumnProperties.h"
#include "data/jet/JetHeader.h"
#include "data/jet/JetTable.h"
#include "data/jet/crypto/OfficeEncryption.h"
#include "data/text/CodePage.h"
#include "data/text/Utf.h"

namespace morvela {

namespace jet {

namespace {

constexpr int32_t kRootId = 0x0F000000;
constexpr int16_t kTypeContainer = 3;
constexpr int16_t kTypeOdbcLink = 4;
constexpr int16_t kTypeJetLink = 6;

// What the code page guess looks at, at most.
constexpr int kSampleRowsPerTable = 64;
constexpr int kSampleTables = 64;
constexpr size_t kSampleBytes = 256 * 1024;

struct CatalogEntry {
    int32_t id = 0;
    int32_t parentId = 0;
    int16_t type = 0;
    int32_t flags = 0;
    std::string rawName;  // Jet 3: code-page bytes, decoded once the code page is known
    std::u16string name;
    std::u16string database;  // linked Jet tables: the file the data lives in
    RowId row = 0;            // in the catalogue, for the table's column properties
};

// Tallies text samples for the 936/1252 choice.
struct CodePageVotes {
    int gbk = 0;       // valid GBK with double-byte characters
    int notGbk = 0;    // holds bytes above 0x7F but is not valid GBK
    size_t bytes = 0;

    void add(std::string_view s) {
        bytes += s.size();
        const bool high = std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        if (!high) return;
        if (text::looksLikeGbk(s))
            ++gbk;
        else
            ++notGbk;
    }
    bool full() const { return bytes >= kSampleBytes; }
    // GBK when such text is found and hardly any contradicts it: a stray damaged value
    // should not turn a Chinese database into mojibake, while Western text, whose
    // accented letters often pair up as valid GBK, always holds some that is not.
    bool saysGbk() const { return gbk > 0 && notGbk * 50 <= gbk; }
};

class JetDatabase final : public DatabaseSource {
public:
    JetDatabase(const std::string& path, const OpenOptions& options) : file_(std::make_shared<JetFile>(path)) {
        PageFile& pages = file_->pages;
        const PageFile::ScatteredReads scattered(pages);
        file_->readOnly = options.readOnly;
        header_ = readHeader(pages);
        file_->format = header_.format;
        pages.configure(header_.format->pageSize, header_.databaseKey);
        file_->databaseKey = header_.databaseKey;
        // An ACE file's key means Office encryption: the password unlocks the pages.
        if (header_.ace && header_.databaseKey != 0) unlockPages(options.password);
        checkCatalogPage();
        if (!header_.format->jet3()) checkPassword(options.password);
        readCatalog();
        chooseCodePage(options.codePage);
        if (header_.format->jet3()) checkPassword(options.password);
        if (header_.ace) describeAceCatalog();
    }

    std::vector<std::u16string> tableNames() override {
        ensureOpen();
        std::vector<std::u16string> names;
        for (const auto& e : catalog_)
            if (isTable(e)) names.push_back(e.name);
        return names;
    }

    std::vector<std::u16string> systemTableNames() override {
        ensureOpen();
        constexpr uint32_t kSystemObject = 0x80000000u;
        std::vector<std::u16string> names;
        for (const auto& e : catalog_)
            if (isTable(e) && (static_cast<uint32_t>(e.flags) & kSystemObject)) names.push_back(e.name);
        return names;
    }

    std::shared_ptr<TableSource> openTable(const std::u16string& name) override {
        ensureOpen();
        const CatalogEntry* found = nullptr;
        for (const auto& e : catalog_) {
            if (!isTable(e) || !equalNamesNoCase(e.name, name)) continue;
            if (!found || e.name == name) found = &e;
            if (e.name == name) break;
        }
        if (!found)
            throw EngineError(err::TableNotFound,
                              "The database engine could not find the table '" + text::toUtf8(name) + "'.");
        if (found->type != kTypeLocalTable) {
            std::string where = found->type == kTypeOdbcLink ? "an ODBC data source" : "another file";
            if (found->type == kTypeJetLink && !found->database.empty()) where = "'" + text::toUtf8(found->database) + "'";
            throw EngineError(err::LinkedTable, "'" + text::toUtf8(found->name) +
                                                    "' is a linked table: its data lives in " + where +
                                                    ", which this program does not open.");
        }
        const PageFile::ScatteredReads scattered(file_->pages);
        TableDefinition def =
            readTableDefinition(file_->pages, *file_->format, static_cast<uint32_t>(found->id) & kTablePageMask);
        readColumnProperties(found->row, def);
        return std::make_shared<JetTable>(file_, std::move(def));
    }

    void close() override {
        closed_ = true;
        file_->pages.close();
    }

private:
    void ensureOpen() const {
        if (closed_) throw EngineError(err::ObjectClosed, "The database has been closed.");
    }

    bool isTable(const CatalogEntry& e) const {
        return e.parentId == tablesId_ &&
               (e.type == kTypeLocalTable || e.type == kTypeOdbcLink || e.type == kTypeJetLink);
    }

    std::shared_ptr<JetTable> openLocal(uint32_t page) {
        const PageFile::ScatteredReads scattered(file_->pages);
        return std::make_shared<JetTable>(file_, readTableDefinition(file_->pages, *file_->format, page));
    }

    void unlockPages(const std::string& password) {
        std::vector<uint8_t> page0(header_.format->pageSize);
        file_->pages.readAt(0, page0.size(), page0.data());
        const crypto::OfficeEncryption encryption = crypto::readOfficeEncryption(page0);
        file_->pages.setCipher(crypto::unlockOfficeEncryption(encryption, password, header_.databaseKey));
        file_->officeEncrypted = true;
    }

    // Required and Allow zero length (and in ACE files the calculated columns' result
    // types), from the table's catalogue row, read once for both. A catalogue that
    // cannot give them leaves the columns as permissive as they were.
    void readColumnProperties(RowId row, TableDefinition& def) {
        try {
            auto catalog = openLocal(kCatalogPage);
            const int column =
                header_.format->jet3() ? columnByRaw(*catalog, "LvProp") : fieldNamed(catalog->fields(), u"LvProp");
            if (column < 0) return;
            Value v;
            catalog->read(row, column, v);
            const auto* bytes = v.get<Bytes>();
            const PropertyBlob blob = bytes ? readPropertyBlob(*bytes) : PropertyBlob{};
            applyColumnProperties(blob, def);
            if (file_->ace && def.page != kCatalogPage) applyCalculatedResultTypes(blob, def);
            def.propertiesRead = true;
        } catch (const EngineError&) {
        }
    }

    void checkCatalogPage() {
        const uint8_t* p = file_->pages.page(kCatalogPage);
        if (p[0] == kPageTableDef) return;
        throw EngineError(err::Corrupt, "page 2 is not a table definition (type " + hexByte(p[0]) +
                                            "): the catalogue cannot be read");
    }

    void checkPassword(const std::string& given) const {
        if (!header_.hasPassword()) return;
        bool ok;
        if (header_.format->jet3()) {
            // Jet 3 keeps the password's bytes in the database's code page.
            std::string bytes;
            const std::u16string text16 = text::fromUtf8(given);
            ok = text::encodeStrict(textCodePage_, text16, bytes) && bytes == header_.jet3Password;
        } else {
            ok = text::fromUtf8(given) == header_.jet4Password;
        }
        if (!ok) throw EngineError(err::NotValidPassword, kNotValidPassword);
    }

    void readCatalog() {
        auto table = openLocal(kCatalogPage);
        auto column = [&](const char16_t* name) { return fieldNamed(table->fields(), name); };
        const bool jet3 = header_.format->jet3();
        // Jet 3 names are code-page bytes until the code page is chosen.
        const int id = jet3 ? columnByRaw(*table, "Id") : column(u"Id");
        const int parent = jet3 ? columnByRaw(*table, "ParentId") : column(u"ParentId");
        const int name = jet3 ? columnByRaw(*table, "Name") : column(u"Name");
        const int type = jet3 ? columnByRaw(*table, "Type") : column(u"Type");
        const int flags = jet3 ? columnByRaw(*table, "Flags") : column(u"Flags");
        const int database = jet3 ? columnByRaw(*table, "Database") : column(u"Database");
        if (id < 0 || parent < 0 || name < 0 || type < 0)
            throw EngineError(err::Corrupt, "the catalogue (MSysObjects) lacks its Id, ParentId, Name or Type column");

        Value v;
        RowId row = 0;
        for (bool more = table->first(row); more; more = table->next(row)) {
            CatalogEntry e;
            e.row = row;
            table->read(row, id, v);
            if (auto* x = v.get<int32_t>()) e.id = *x;
            table->read(row, parent, v);
            if (auto* x = v.get<int32_t>()) e.parentId = *x;
            table->read(row, type, v);
            if (auto* x = v.get<int16_t>()) e.type = *x;
            if (flags >= 0) {
                table->read(row, flags, v);
                if (auto* x = v.get<int32_t>()) e.flags = *x;
            }
            if (jet3) {
                table->storedText(row, name, e.rawName);
            } else {
                table->read(row, name, v);
                if (auto* s = v.get<std::u16string>()) e.name = *s;
            }
            if (database >= 0 && e.type == kTypeJetLink) {
                if (jet3) {
                    std::string raw;
                    if (table->storedText(row, database, raw)) e.database.assign(raw.begin(), raw.end());
                } else {
                    table->read(row, database, v);
                    if (auto* s = v.get<std::u16string>()) e.database = *s;
                }
            }
            catalog_.push_back(std::move(e));
        }
        // The Tables container is a child of the root; the constant is what every file holds.
        tablesId_ = 0x0F000001;
        for (const auto& e : catalog_) {
            const bool named = jet3 ? e.rawName == "Tables" : e.name == u"Tables";
            if (e.type == kTypeContainer && e.parentId == kRootId && e.id != kRootId && named) {
                tablesId_ = e.id;
                break;
            }
        }
    }

    // Complex columns name their template tables and hidden tables by catalogue id.
    void describeAceCatalog() {
        std::unordered_map<int32_t, std::u16string> names;
        uint32_t complexColumns = 0;
        for (const auto& e : catalog_) {
            names.emplace(e.id, e.name);
            if (isTable(e) && e.type == kTypeLocalTable && e.name == u"MSysComplexColumns")
                complexColumns = static_cast<uint32_t>(e.id) & kTablePageMask;
        }
        file_->ace = std::make_shared<AceCatalog>(std::move(names), complexColumns);
    }

    static int columnByRaw(const JetTable& t, const char* name) {
        const auto& cols = t.definition().columns;
        for (size_t i = 0; i < cols.size(); ++i)
            if (cols[i].rawName.size() == std::strlen(name) &&
                std::equal(cols[i].rawName.begin(), cols[i].rawName.end(), name,
                           [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                       std::tolower(static_cast<unsigned char>(b)); }))
                return static_cast<int>(i);
        return -1;
    }

    // Jet 4 text is UTF-16; Jet 3 text is in the header's code page, except that files
    // made on Chinese Windows with the General sort order say 1252 and hold GBK: there
    // the names and a sample of the text decide.
    void chooseCodePage(int requested) {
        if (!header_.format->jet3()) return;
        int cp = requested != 0 ? requested : header_.codePage;
        if (requested == 0 && cp == 1252 && guessGbk()) cp = 936;
        if (!text::CodePage::get(cp)) {
            if (requested != 0)
                throw EngineError(err::CannotOpen, "Code page " + std::to_string(requested) + " is not supported.");
            cp = 1252;  // a header naming a code page we lack: Windows' Western default
        }
        textCodePage_ = cp;
        file_->codePage = text::CodePage::get(cp);
        for (auto& e : catalog_) {
            e.name.clear();
            file_->codePage->decode(e.rawName, e.name);
            if (!e.database.empty()) {
                std::string raw(e.database.begin(), e.database.end());
                e.database.clear();
                file_->codePage->decode(raw, e.database);
            }
        }
    }

    bool guessGbk() {
        CodePageVotes votes;
        for (const auto& e : catalog_) votes.add(e.rawName);
        std::string text;
        int tables = 0;
        for (const auto& e : catalog_) {
            if (votes.full() || tables == kSampleTables) break;
            if (e.parentId != tablesId_ || e.type != kTypeLocalTable) continue;
            ++tables;
            try {
                auto table = openLocal(static_cast<uint32_t>(e.id) & kTablePageMask);
                const auto& cols = table->definition().columns;
                for (const auto& c : cols) votes.add(c.rawName);
                RowId row = 0;
                int rows = 0;
                for (bool more = table->first(row); more && rows < kSampleRowsPerTable && !votes.full();
                     more = table->next(row), ++rows) {
                    for (size_t i = 0; i < cols.size(); ++i)
                        if (cols[i].type == coltype::Text && table->storedText(row, static_cast<int>(i), text))
                            votes.add(text);
                }
            } catch (const EngineError&) {
                // A damaged table says nothing about the code page; it fails when opened.
            }
        }
        return votes.saysGbk();
    }

    std::shared_ptr<JetFile> file_;
    JetHeader header_;
    std::vector<CatalogEntry> catalog_;
    int32_t tablesId_ = 0x0F000001;
    int textCodePage_ = 1252;
    bool closed_ = false;
};

}  // namespace

}  // namespace jet

std::shared_ptr<DatabaseSource> openJetFile(const std::string& path, const OpenOptions& options) {
    // An interrupted edit is undone before anything is read. Its journal lies beside the
    // file itself; beside a link only where an earlier version of this program wrote
    // through it.
    const std::string target = io::linkTarget(path);
    io::recoverJournal(target);
    if (target != path) io::recoverJournal(path);
    return std::make_shared<jet::JetDatabase>(path, options);
}

}  // namespace morvela

// SPDX-License-Identifier: MIT
// The document written from a table's parts by worker threads is byte for byte the one
// a single thread writes from the recordset: over Jet 4, Jet 3 (936 text copied as it
// is) and xBase tables of several parts, moved rows, deleted records, text 936 cannot
// round-trip, tables of R rows, a page damaged half-way, and a cancel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/Fixtures.h"
#include "data/Engine.h"
#include "data/EngineError.h"
#include "data/text/Utf.h"
#include "data/xbase/DbfBuilder.h"
#include "export/HtmlWriter.h"
#include "export/PartWriter.h"
#include "export/TableSettings.h"

using namespace morvela;
using namespace morvela::exporting;
using morvela::testing::fixturesDir;
using morvela::testing::readFile;
namespace fs = std::filesystem;

namespace {

// The same table without parts: the writer then reads it through the recordset.
class OneThreadSource final : public TableSource {
public:
    explicit OneThreadSource(std::shared_ptr<TableSource> s) : s_(std::move(s)) {}
    const std::vector<FieldInfo>& fields() const override { return s_->fields(); }
    bool first(RowId& row) override { return s_->first(row); }
    bool next(RowId& row) override { return s_->next(row); }
    int64_t count() override { return s_->count(); }
    RowId rowAt(int64_t position) override { return s_->rowAt(position); }
    int64_t positionOf(RowId row) override { return s_->positionOf(row); }
    void read(RowId row, int field, Value& out) override { s_->read(row, field, out); }

private:
    std::shared_ptr<TableSource> s_;
};

// The same table with the file's own count replaced (a stale counter): the parts and
// the rows are the table's.
class MiscountedSource final : public TableSource {
public:
    MiscountedSource(std::shared_ptr<TableSource> s, int64_t guess) : s_(std::move(s)), guess_(guess) {}
    const std::vector<FieldInfo>& fields() const override { return s_->fields(); }
    bool first(RowId& row) override { return s_->first(row); }
    bool next(RowId& row) override { return s_->next(row); }
    int64_t count() override { return s_->count(); }
    int64_t countGuess() override { return guess_; }
    RowId rowAt(int64_t position) override { return s_->rowAt(position); }
    int64_t positionOf(RowId row) override { return s_->positionOf(row); }
    void read(RowId row, int field, Value& out) override { s_->read(row, field, out); }
    size_t partCount() override { return s_->partCount(); }
    std::unique_ptr<PartReader> partReader() override { return s_->partReader(); }

private:
    std::shared_ptr<TableSource> s_;
    int64_t guess_;
};

struct Written {
    std::string bytes;
    std::string error;  // empty when written
};

class PartWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("morvela-parts-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // workers < 0: through the recordset on one thread. countedLast: the records not
    // counted before, as the command-line tool leaves them.
    Written write(const std::shared_ptr<Database>& db, const std::u16string& table, const std::u16string& rows,
                  int workers, const Progress& progress = {}, const DocumentForm& form = {}, bool countedLast = false) {
        auto rs = db->OpenRecordset(table);
        if (workers < 0) rs = std::make_shared<Recordset>(std::make_shared<OneThreadSource>(shareSource(*rs)), table);
        return write(rs, rows, workers, progress, form, countedLast);
    }
    Written write(const std::shared_ptr<Recordset>& rs, const std::u16string& rows, int workers,
                  const Progress& progress = {}, const DocumentForm& form = {}, bool countedLast = false) {
        const auto nn = countedLast ? kCountUnknown : static_cast<int32_t>(rs->CountedRecords());
        TableSettings settings = loadTableSettings(*rs, nn);
        settings.rowsPerTable = rows;
        if (!settings.columns.empty()) settings.columns.back().link = true;  // one link column
        if (allLinks_)
            for (auto& c : settings.columns) c.link = true;
        std::vector<int> selected;
        for (size_t p = 0; p < settings.columns.size(); ++p) selected.push_back(static_cast<int>(p));
        const std::string path = (dir_ / "out.html").string();
        Written w;
        {
            OutputFile out;
            out.open(path);
            try {
                if (workers < 0) {
                    writeDocument(settings, *rs, nn, out, progress, form);
                } else {
                    const auto r =
                        writeInParts(settings, selected, *rs, nn, out, progress, static_cast<unsigned>(workers), form);
                    EXPECT_TRUE(r.has_value()) << "the table is read in parts";
                    if (r && *r == WriteResult::Written) {
                        EXPECT_TRUE(rs->Eof());
                    }
                }
            } catch (const std::exception& e) {
                w.error = e.what();
            }
            try {
                out.close();  // the document, or what was written up to the failure, to compare the writers
            } catch (const std::logic_error&) {
                EXPECT_TRUE(countedLast && !w.error.empty()) << "only a failed document lacks its head";
            }
        }
        w.bytes = fs::exists(path) ? readFile(path) : "<no file>";
        return w;
    }

    // The recordset's source, shared with a wrapper (the recordset keeps its own).
    static std::shared_ptr<TableSource> shareSource(Recordset& rs) {
        return std::shared_ptr<TableSource>(rs.shared_from_this(), &rs.Source());
    }

    void expectSameDocuments(const std::shared_ptr<Database>& db, const std::u16string& table, size_t minParts) {
        ASSERT_GE(db->OpenRecordset(table)->Source().partCount(), minParts);
        for (const std::u16string rows : {u"1", u"7", u"1000000"}) {
            const Written one = write(db, table, rows, -1);
            ASSERT_EQ(one.error, "");
            for (const int workers : {0, 1, 4}) {
                for (const bool countedLast : {false, true}) {
                    const Written parts = write(db, table, rows, workers, {}, {}, countedLast);
                    EXPECT_EQ(parts.error, "");
                    ASSERT_EQ(parts.bytes.size(), one.bytes.size())
                        << "rows " << rows.size() << " workers " << workers << " counted last " << countedLast;
                    ASSERT_TRUE(parts.bytes == one.bytes)
                        << "rows " << rows.size() << " workers " << workers << " counted last " << countedLast;
                }
            }
        }
        // The other forms from parts too.
        for (const DocumentForm form : {DocumentForm{.utf8 = true}, DocumentForm{.html5 = true}}) {
            const Written one = write(db, table, u"7", -1, {}, form);
            const Written parts = write(db, table, u"7", 3, {}, form);
            ASSERT_EQ(parts.error, one.error);
            ASSERT_TRUE(parts.bytes == one.bytes) << "utf8 " << form.utf8 << " html5 " << form.html5;
        }
    }

    fs::path dir_;
    bool allLinks_ = false;  // every column a link column, not only the last
};

std::shared_ptr<Database> openAccess(const fs::path& file) {
    return DBEngine::Workspaces(0)->OpenDatabase(file.string());
}

}  // namespace

TEST_F(PartWriterTest, AccessTablesOfSeveralPartsAndMovedRows) {
    MORVELA_REQUIRE_SHARED();
    const fs::path mdb = fixturesDir() / "mdb";
    expectSameDocuments(openAccess(mdb / "jet4-cn-11564-rows.mdb"), u"Word", 3);
    expectSameDocuments(openAccess(mdb / "jet4-moved-rows.mdb"), u"Table1", 1);
    expectSameDocuments(openAccess(mdb / "jet4-unicode-compression.mdb"), u"Table", 1);
    expectSameDocuments(openAccess(mdb / "jet3-gbk-students.mdb"), u"studentinfo", 1);
    expectSameDocuments(openAccess(mdb / "jet3-basic-types.mdb"), u"Table1", 1);
}

TEST_F(PartWriterTest, FoxProRecordsOfSeveralPartsWithDeletedOnesAndOddBytes) {
    morvela::testing::DbfSpec spec;
    spec.fields = {{"ID", 'N', 8}, {"NAME", 'C', 20}, {"PRICE", 'N', 12, 3}, {"LINK", 'C', 30}};
    const std::string names[] = {"\xD6\xD0\xCE\xC4",  // 中文
                                 "a<b>&'\"", "\xFF\xFE", "\xD6", "\x80 euro", ""};
    for (int i = 0; i < 7000; ++i) {
        auto pad = [](std::string s, size_t n, bool right) {
            s = s.substr(0, n);
            return right ? std::string(n - s.size(), ' ') + s : s + std::string(n - s.size(), ' ');
        };
        std::string r = i % 9 == 4 ? "*" : " ";  // every ninth record deleted
        r += pad(std::to_string(i), 8, true);
        r += pad(names[i % 6], 20, false);
        r += pad(std::to_string(i * 7 % 1000) + "." + std::to_string(100 + i % 900).substr(0, 3), 12, true);
        r += pad(i % 2 ? "http://example.org/" + std::to_string(i) : "javascript:x", 30, false);
        spec.records.push_back(r);
    }
    morvela::testing::ScratchFolder folder;
    folder.write("items.dbf", spec.bytes());
    auto db = DBEngine::Workspaces(0)->OpenDatabase(folder.folder(), false, false, "FoxPro 2.6");
    expectSameDocuments(db, u"items", 3);
}

// Numbers, dates and yes/no values of a link column link to their text when read in
// parts as when read through the recordset.
TEST_F(PartWriterTest, LinkColumnsOfEveryKindInParts) {
    morvela::testing::DbfSpec spec;
    spec.fields = {{"ID", 'N', 8}, {"DAY", 'D', 8}, {"OK", 'L', 1}, {"NAME", 'C', 10}};
    for (int i = 0; i < 7000; ++i) {
        const std::string id = std::to_string(i);
        spec.records.push_back(" " + std::string(8 - id.size(), ' ') + id + "20240615" + (i % 2 ? "T" : "F") +
                               "x" + std::string(9, ' '));
    }
    morvela::testing::ScratchFolder folder;
    folder.write("kinds.dbf", spec.bytes());
    auto db = DBEngine::Workspaces(0)->OpenDatabase(folder.folder(), false, false, "FoxPro 2.6");
    allLinks_ = true;
    const Written one = write(db, u"kinds", u"100", -1);
    ASSERT_EQ(one.error, "");
    EXPECT_NE(one.bytes.find("<tr>\r\n<td><a href='1'>1</a></td>\r\n<td><a href='2024-06-15'>2024-06-15</a></td>\r\n"
                             "<td><a href='True'>True</a></td>\r\n<td><a href='x'>x</a></td>\r\n"),
              std::string::npos);
    const Written parts = write(db, u"kinds", u"100", 3);
    EXPECT_EQ(parts.error, "");
    EXPECT_TRUE(parts.bytes == one.bytes);
}

TEST_F(PartWriterTest, APageDamagedHalfWayStopsBothWritersAtTheSameByte) {
    MORVELA_REQUIRE_SHARED();
    const fs::path copy = dir_ / "damaged.mdb";
    ASSERT_TRUE(morvela::testing::copyWithDataPageDamagedHalfWay(copy));
    const auto db = openAccess(copy);
    const Written one = write(db, u"Word", u"5", -1);
    ASSERT_NE(one.error, "") << "the damage is found";
    EXPECT_GT(one.bytes.size(), 100000u) << "after many parts' rows";
    for (const int workers : {0, 3}) {
        const Written parts = write(db, u"Word", u"5", workers);
        EXPECT_EQ(parts.error, one.error);
        ASSERT_TRUE(parts.bytes == one.bytes) << "workers " << workers;
    }
    // Counted as written, the document has no count line to give: nothing is left.
    fs::remove(dir_ / "out.html");
    const Written last = write(db, u"Word", u"5", 3, {}, {}, true);
    EXPECT_EQ(last.error, one.error);
    EXPECT_EQ(last.bytes, "<no file>");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "only the damaged copy";
}

// A counter of the file that is wrong by digits moves the document once behind the
// count line; one that is right, or none, is only the room left for it.
TEST_F(PartWriterTest, TheCountLineWrittenLastWhateverTheFilesOwnCounter) {
    MORVELA_REQUIRE_SHARED();
    const auto db = openAccess(fixturesDir() / "mdb" / "jet4-cn-11564-rows.mdb");
    const Written one = write(db, u"Word", u"100", -1);
    ASSERT_EQ(one.error, "");
    for (const int64_t guess : {int64_t{-1}, int64_t{0}, int64_t{7}, int64_t{11564}, int64_t{99999}, int64_t{1234567},
                                int64_t{INT32_MAX}, int64_t{1} << 40}) {
        auto rs = db->OpenRecordset(u"Word");
        rs = std::make_shared<Recordset>(std::make_shared<MiscountedSource>(shareSource(*rs), guess), u"Word");
        const Written last = write(rs, u"100", 3, {}, {}, true);
        EXPECT_EQ(last.error, "") << guess;
        EXPECT_TRUE(last.bytes == one.bytes) << "guess " << guess;
        EXPECT_EQ(rs->RecordCount(), 11564) << "the count from the rows written";
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary left";
    }
}

TEST_F(PartWriterTest, CancellingRemovesTheDocument) {
    MORVELA_REQUIRE_SHARED();
    const auto db = openAccess(fixturesDir() / "mdb" / "jet4-cn-11564-rows.mdb");
    int64_t seen = 0;
    const Written w = write(db, u"Word", u"100", 2, [&seen](int64_t written) {
        seen = written;
        return false;
    });
    EXPECT_EQ(w.error, "");
    EXPECT_EQ(w.bytes, "<no file>");
    EXPECT_GT(seen, 0);
    const auto cancel = [](int64_t) { return false; };
    const Written last = write(db, u"Word", u"100", 2, cancel, {}, true);
    EXPECT_EQ(last.bytes, "<no file>");
    EXPECT_TRUE(fs::is_empty(dir_)) << "no temporary left";
}

// Every table of every shared fixture, as each reader gives it: the writers may not
// disagree on any value form, whatever the file's kind.
TEST_F(PartWriterTest, EveryFixtureTableGivesTheOneThreadDocument) {
    MORVELA_REQUIRE_SHARED();
    std::vector<std::pair<std::shared_ptr<Database>, std::string>> databases;
    for (const auto& e : fs::directory_iterator(fixturesDir() / "mdb")) {
        try {
            databases.emplace_back(openAccess(e.path()), e.path().filename().string());
        } catch (const EngineError&) {
            // the password files: covered by the Access tests with their passwords
        }
    }
    for (const auto& e : fs::directory_iterator(fixturesDir() / "dbf"))
        if (e.is_directory())
            databases.emplace_back(DBEngine::Workspaces(0)->OpenDatabase(e.path().string(), false, false, "FoxPro 2.6"),
                                   e.path().filename().string());
    size_t tables = 0;
    for (const auto& [db, name] : databases) {
        for (const auto& tb : db->TableDefs()) {
            std::shared_ptr<Recordset> rs;
            try {
                rs = db->OpenRecordset(tb->Name());
            } catch (const EngineError&) {
                continue;  // damaged and linked tables: no document
            }
            // Empty tables have no rows to disagree on; encoded files are read on one thread.
            if (rs->CountedRecords() == 0 || rs->Source().partCount() == 0) continue;
            const Written one = write(db, tb->Name(), u"7", -1);
            const Written parts = write(db, tb->Name(), u"7", 3);
            EXPECT_EQ(parts.error, one.error) << name;
            EXPECT_TRUE(parts.bytes == one.bytes) << name << ": " << text::toUtf8(tb->Name());
            if (one.error.empty()) {
                const Written last = write(db, tb->Name(), u"7", 3, {}, {}, true);
                EXPECT_EQ(last.error, "") << name;
                EXPECT_TRUE(last.bytes == one.bytes) << name << ": " << text::toUtf8(tb->Name()) << ", counted last";
            }
            ++tables;
        }
    }
    EXPECT_GT(tables, 100u) << "the fixtures were found and read";
}

// SPDX-License-Identifier: MIT
// Every table of every Access fixture read through the engine, compared value by value
// with the fixture's expected contents (in the canonical forms of `--dump`).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "common/Fixtures.h"
#include "data/Engine.h"
#include "data/text/DumpForm.h"
#include "data/text/Utf.h"

namespace morvela {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using text::fromUtf8;
using text::toUtf8;

// Directory iteration has no defined order, so the sort makes every run visit the fixtures in the
// same sequence. No extension is filtered out: whatever lies in the folder is opened as a database
// and needs an expected JSON file.
std::vector<fs::path> accessFixtures() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(testing::fixturesDir() / "mdb")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The stem ties the two folders together: jet3-index-codes.mdb is checked against
// expected/mdb/jet3-index-codes.json.
json expectedFor(const fs::path& db) {
    return json::parse(testing::readFile(testing::fixturesDir() / "expected" / "mdb" / (db.stem().string() + ".json")));
}

// A null password gives the bare ";pwd=". The key itself must be present, because operator[] on a
// const json has no fallback for a missing one.
std::string connectFor(const json& expected) {
    return ";pwd=" + (expected["password"].is_null() ? std::string() : expected["password"].get<std::string>());
}

// Compares one table; returns the mismatches (at most a few per table, then a count).
std::vector<std::string> compareTable(Database& db, const json& table) {
    std::vector<std::string> problems;
    const std::string name = table["name"];
    auto rs = db.OpenRecordset(fromUtf8(name));
    auto& fields = rs->Fields();
    const auto& columns = table["columns"];
    if (static_cast<size_t>(fields.Count()) != columns.size()) {
        problems.push_back(name + ": " + std::to_string(fields.Count()) + " fields, expected " +
                           std::to_string(columns.size()));
        // The loops below index the expected columns and row cells by field number, so they can
        // run only when both sides have the same number of fields.
        return problems;
    }
    for (int i = 0; i < fields.Count(); ++i) {
        // Decimal fields are compared under 16 whatever TypeCode() gives for them, so the expected
        // files must record 16.
        const int type = fields(i).Type() == DataType::Decimal ? 16 : fields(i).TypeCode();
        if (toUtf8(fields(i).Name()) != columns[i]["name"] || type != columns[i]["type"])
            problems.push_back(name + ": field " + std::to_string(i) + " is " + toUtf8(fields(i).Name()) + "/" +
                               std::to_string(type) + ", expected " + columns[i].dump());
    }
    size_t r = 0;
    int valueProblems = 0;
    const auto& rows = table["rows"];
    for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext(), ++r) {
        // Surplus rows are counted but not compared. With 8 expected rows and 10 read, r still
        // reaches 10 and the row-count message below gives both numbers.
        if (r >= rows.size()) continue;
        for (int i = 0; i < fields.Count(); ++i) {
            // Parsing the dump text compares values and not spelling, so 1.50 and 1.5 count as
            // equal.
            const json got = json::parse(text::dumpValue(fields(i).Value()));
            if (got == rows[r][static_cast<size_t>(i)]) continue;
            // The counter runs on after the messages stop: 8 differences give five messages and
            // then the line "8 values differ in all".
            if (++valueProblems <= 5)
                problems.push_back(name + " row " + std::to_string(r) + " column " + toUtf8(fields(i).Name()) +
                                   ": got " + got.dump() + ", expected " + rows[r][static_cast<size_t>(i)].dump());
        }
    }
    if (valueProblems > 5) problems.push_back(name + ": " + std::to_string(valueProblems) + " values differ in all");
    if (r != rows.size())
        problems.push_back(name + ": read " + std::to_string(r) + " rows, expected " + std::to_string(rows.size()));
    // RecordCount counts only the records visited until MoveLast has run, so it is compared after
    // this call. The call is made for tables without rows too.
    rs->MoveLast();
    if (rs->RecordCount() != table["rowCount"].get<int>())
        problems.push_back(name + ": RecordCount " + std::to_string(rs->RecordCount()) + ", expected " +
                           table["rowCount"].dump());
    return problems;
}

// The order TableDefs gives, written out for files whose names test it: letter case
// ignored, a shorter name before the longer one it begins, '_' after the digits, and
// names beyond ASCII by their UTF-16 code units.
const std::map<std::string, std::vector<std::u16string>>& tableOrders() {
    // Built once and returned by reference, so iterators from separate calls belong to the same
    // map, which the find() and end() comparison in the test relies on. In the third list,
    // Table1_desc follows Table15_desc because '_' sorts after '5'.
    static const std::map<std::string, std::vector<std::u16string>> orders = {
        {"jet4-cn-stale-row-count.mdb",
         {u"Addrbook", u"MSysAccessObjects", u"MSysAccessXML", u"MSysACEs", u"MSysNavPaneGroupCategories",
          u"MSysNavPaneGroups", u"MSysNavPaneGroupToObjects", u"MSysNavPaneObjectIDs", u"MSysObjects", u"MSysQueries",
          u"MSysRelationships", u"Notepad", u"Pwd", u"User"}},
        {"jet3-gbk-scores-1252-header.mdb",
         {u"MSysAccessObjects", u"MSysACEs", u"MSysObjects", u"MSysQueries", u"MSysRelationships", u"学生信息表",
          u"学生成绩表", u"帐号管理", u"课程信息表"}},
        {"jet3-index-codes.mdb",
         {u"MSysAccessObjects",
          u"MSysACEs",
          u"MSysIMEXColumns",
          u"MSysIMEXSpecs",
          u"MSysModules",
          u"MSysModules2",
          u"MSysObjects",
          u"MSysQueries",
          u"MSysRelationships",
          u"Table1",
          u"Table10",
          u"Table10_desc",
          u"Table11",
          u"Table12",
          u"Table12_asc_desc",
          u"Table12_desc_asc",
          u"Table12_desc_desc",
          u"Table13",
          u"Table13_desc",
          u"Table14",
          u"Table14_desc",
          u"Table15",
          u"Table15_desc",
          u"Table1_desc",
          u"Table2",
          u"Table2_desc",
          u"Table3",
          u"Table3_desc",
          u"Table4",
          u"Table4_desc",
          u"Table5",
          u"Table5_desc",
          u"Table6",
          u"Table6_desc",
          u"Table8",
          u"Table8_desc",
          u"Table9",
          u"Table9_desc"}},
    };
    return orders;
}

TEST(JetFidelity, EveryFixtureReadsAsExpected) {
    MORVELA_REQUIRE_SHARED();
    std::set<std::string> ordersChecked;
    for (const auto& path : accessFixtures()) {
        SCOPED_TRACE(path.filename().string());
        const json expected = expectedFor(path);
        auto db = DBEngine::Workspaces(0)->OpenDatabase(path.string(), false, false, connectFor(expected));

        // Tables as a set (the expected files keep their reference reader's order);
        // our own order is checked against the orders written out above.
        std::set<std::string> want;
        for (const auto& t : expected["tables"]) want.insert(t["name"].get<std::string>());
        std::set<std::string> got;
        std::vector<std::u16string> order;
        for (const auto& tb : db->TableDefs()) {
            order.push_back(tb->Name());
            // System tables stay in order but are left out of got, as the expected files do not
            // list them. A name shorter than four characters, such as "Pwd", compares unequal and
            // is kept.
            if (tb->Name().compare(0, 4, u"MSys") != 0) got.insert(toUtf8(tb->Name()));
        }
        EXPECT_EQ(got, want);
        if (const auto it = tableOrders().find(path.filename().string()); it != tableOrders().end()) {
            EXPECT_EQ(order, it->second);
            ordersChecked.insert(it->first);
        }
        // The set comparison leaves out MSys names, so this line checks that system tables are
        // listed for fixtures that have no written-out order.
        EXPECT_NE(std::find(order.begin(), order.end(), u"MSysObjects"), order.end());

        for (const auto& t : expected["tables"]) {
            // ADD_FAILURE does not end the test, so one bad table does not hide mismatches in
            // later tables or fixtures.
            for (const auto& p : compareTable(*db, t)) ADD_FAILURE() << p;
        }
        db->Close();
    }
    // Without this, renaming or removing a fixture would silently skip its order check. The set
    // holds one name for each entry that was matched.
    EXPECT_EQ(ordersChecked.size(), tableOrders().size()) << "a fixture with a written-out order is missing";
}

}  // namespace
}  // namespace morvela

// SPDX-License-Identifier: MIT
// The ACE fixtures (Office encryption, complex, calculated and BigInt columns) read
// through the engine and written by the dump, compared with their expected contents:
// names, column entries, rows and values; and the passwords of the encrypted ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "common/Fixtures.h"
#include "data/Engine.h"
#include "data/text/DumpForm.h"
#include "data/text/ValueText.h"
#include "data/text/Utf.h"

namespace morvela {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using text::fromUtf8;
using text::toUtf8;

// Reads each fixture with the password its JSON description records and holds what comes back
// against that description. The path from aceFixtures leads to its JSON through expectedFor,
// passwordOf takes the password from it, and open hands that to the workspace. Two of the tests
// walk the whole directory and end on a fixed count, so adding or removing a fixture means
// changing those numbers; the third opens one named database and checks the display text of single
// fields. The tests skip when the directory is absent.
fs::path aceDir() { return testing::fixturesDir() / "ace"; }

// Directory iteration has no specified order, so the paths are sorted to make failures appear in
// the same sequence on each run. Nothing is filtered by extension: a stray entry would need its
// own JSON too.
std::vector<fs::path> aceFixtures() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(aceDir())) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Only the last extension is dropped, so ace12-complex-columns.accdb maps to
// ace12-complex-columns.json. Two databases differing only in extension would share one
// description.
json expectedFor(const fs::path& db) {
    return json::parse(testing::readFile(testing::fixturesDir() / "expected" / "ace" / (db.stem().string() + ".json")));
}

std::shared_ptr<Database> open(const fs::path& p, const std::string& password) {
    return DBEngine::Workspaces(0)->OpenDatabase(p.string(), false, false, ";pwd=" + password);
}

// The key must exist even when there is no password, as null: indexing a const json with a missing
// key is undefined.
std::string passwordOf(const json& expected) {
    return expected["password"].is_null() ? std::string() : expected["password"].get<std::string>();
}

TEST(AceFixtures, EveryFileReadsAsExpected) {
    MORVELA_REQUIRE_SHARED();
    if (!fs::is_directory(aceDir())) GTEST_SKIP() << "no ACE fixtures at " << aceDir();
    int files = 0;
    for (const auto& path : aceFixtures()) {
        SCOPED_TRACE(path.filename().string());
        const json expected = expectedFor(path);
        auto db = open(path, passwordOf(expected));
        ++files;

        std::set<std::string> want, wantHidden, got, gotHidden;
        for (const auto& t : expected["tables"]) {
            want.insert(t["name"].get<std::string>());
            if (t.value("hidden", false)) wantHidden.insert(t["name"].get<std::string>());
        }
        for (const auto& tb : db->TableDefs()) {
            // Tables with this prefix are left out of the JSON. System tables with other names
            // stay in, and must be marked hidden there.
            if (tb->Name().compare(0, 4, u"MSys") == 0) continue;
            got.insert(toUtf8(tb->Name()));
            if (tb->IsSystemObject()) gotHidden.insert(toUtf8(tb->Name()));
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(gotHidden, wantHidden);

        for (const auto& t : expected["tables"]) {
            const std::string name = t["name"];
            SCOPED_TRACE(name);
            auto rs = db->OpenRecordset(fromUtf8(name));
            std::string out;
            text::dumpTable(*rs, fromUtf8(name), out);
            const json dumped = json::parse(out);
            EXPECT_EQ(dumped["columns"], t["columns"]);
            EXPECT_EQ(dumped["rowCount"], t["rowCount"]);
            const auto& rows = t["rows"];
            // ASSERT rather than EXPECT, because the loop below indexes both arrays by the same r.
            // A mismatch ends the whole test, so later fixtures are not read.
            ASSERT_EQ(dumped["rows"].size(), rows.size());
            for (size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(dumped["rows"][r], rows[r]) << "row " << r;
        }
        db->Close();
    }
    // Without the count, a lost fixture would only shorten the loop and still pass.
    EXPECT_EQ(files, 16);
}

// A wrong password, the right one in the wrong case, and the empty one all give 3031,
// and never a read of wrongly decrypted pages.
TEST(AceFixtures, WrongPasswordsGive3031) {
    MORVELA_REQUIRE_SHARED();
    if (!fs::is_directory(aceDir())) GTEST_SKIP() << "no ACE fixtures at " << aceDir();
    int encrypted = 0;
    for (const auto& path : aceFixtures()) {
        const json expected = expectedFor(path);
        if (expected["encryption"].is_null()) continue;
        SCOPED_TRACE(path.filename().string());
        ++encrypted;
        std::string swapped = passwordOf(expected);
        // Flips the case of letters and leaves digits alone: "Ab1" becomes "aB1".
        for (auto& c : swapped) c = std::islower(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c))
                                                                                : static_cast<char>(std::tolower(c));
        // The last candidate, the right password plus one character, catches a check that compares
        // only the beginning.
        for (const std::string& wrong : {std::string(), std::string("wrong"), swapped, passwordOf(expected) + "x"}) {
            if (wrong == passwordOf(expected)) continue;  // a password without letters
            try {
                open(path, wrong);
                ADD_FAILURE() << "opened with '" << wrong << "'";
            } catch (const EngineError& e) {
                EXPECT_EQ(e.number(), err::NotValidPassword) << e.what();
            }
        }
    }
    EXPECT_EQ(encrypted, 7);
}

// The grid and the HTML show a complex field as Access's datasheet does.
TEST(AceFixtures, ComplexFieldsShowAsJoinedText) {
    MORVELA_REQUIRE_SHARED();
    if (!fs::is_directory(aceDir())) GTEST_SKIP() << "no ACE fixtures at " << aceDir();
    auto db = open(aceDir() / "ace12-complex-columns.accdb", "");
    auto rs = db->OpenRecordset(u"Table1");
    rs->MoveNext();
    auto& f = rs->Fields();
    EXPECT_EQ(f(u"multi-value-data").Type(), DataType::ComplexText);
    EXPECT_EQ(f(u"attach-data").Type(), DataType::Attachment);
    EXPECT_EQ(toUtf8(text::valueText(f(u"multi-value-data").Value())), "value1, value4");
    EXPECT_EQ(toUtf8(text::valueText(f(u"attach-data").Value())), "test_data.txt, test_data2.txt");
    rs->MoveNext();
    // f was taken before this second MoveNext, so the test also relies on the field collection
    // following the current row.
    EXPECT_EQ(toUtf8(text::valueText(f(1).Value())), "row3-memo-again");
}

}  // namespace
}  // namespace morvela

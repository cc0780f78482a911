// SPDX-License-Identifier: MIT
// Edits that ACE files refuse: anything in an Office-encrypted file (its pages would
// need encrypting again), and complex or calculated columns. Each refusal names its
// reason and leaves the file's bytes as they were; a plain column beside them edits.
#include <gtest/gtest.h>

#include "tests/data/edit/EditSupport.h"

namespace morvela {
namespace {

using testing::TempDir;

// One refused edit: the file and password to open, the cell's table and column, the text to enter,
// and a piece of the reason that the error must contain.
struct Refusal {
    const char* file;
    const char* password;
    std::u16string table;
    std::u16string column;
    std::u16string text;
    const char* message;
};

TEST(AceEditRefusal, RefusedWithAReasonAndTheFileUntouched) {
    MORVELA_REQUIRE_SHARED();
    const auto dir = testing::fixturesDir() / "ace";
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no ACE fixtures at " << dir;
    const Refusal cases[] = {
        {"ace14-office-agile-dao.accdb", "password", u"CryptoFixture", u"Code", u"X", "Office 加密"},
        {"ace12-office-rc4-40bit.accdb", "Test123", u"Table1", u"Field1", u"bar", "Office 加密"},
        {"ace12-complex-columns.accdb", "", u"Table1", u"multi-value-data", u"value9", "多值"},
        {"ace12-complex-columns.accdb", "", u"Table1", u"attach-data", u"a.txt", "附件"},
        {"ace14-calculated.accdb", "", u"Table1", u"LastFirst", u"Doe", "计算列"},
        {"ace14-calculated.accdb", "", u"Table1", u"IsRich", u"True", "计算列"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + text::toUtf8(c.column));
        // Each case gets its own folder and copy, so cases that share a fixture cannot affect each
        // other.
        TempDir tmp;
        testing::copyFixture(dir / c.file, tmp.path());
        const std::string path = tmp / c.file;
        // Read before the database is opened, so that a write made by merely opening it would also
        // show up in the final comparison.
        const std::string before = testing::readFile(path);
        // With no password the string is just ";pwd=", the same form that openMdb passes.
        auto db = DBEngine::Workspaces(0)->OpenDatabase(path, false, false, std::string(";pwd=") + c.password);
        auto rs = db->OpenRecordset(c.table);
        // Edit and the column lookup stand outside the try: they must succeed, and only parsing,
        // SetValue or Update may bring the refusal.
        rs->Edit();
        auto& field = rs->Fields()(c.column);
        try {
            field.SetValue(text::parseValueText(c.text, field.Info()));
            rs->Update();
            // ADD_FAILURE lets the test go on, so the database is still closed and the remaining
            // cases run; FAIL would return at once.
            ADD_FAILURE() << "the edit was written";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.number(), err::NotUpdatable) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // Closing comes before the comparison, so anything written on close is caught as well.
        db->Close();
        EXPECT_EQ(testing::readFile(path), before);
    }
}

TEST(AceEditRefusal, PlainColumnsOfACalculatedTableStillEdit) {
    MORVELA_REQUIRE_SHARED();
    const auto dir = testing::fixturesDir() / "ace";
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no ACE fixtures at " << dir;
    TempDir tmp;
    testing::copyFixture(dir / "ace14-calculated.accdb", tmp.path());
    const std::string path = tmp / "ace14-calculated.accdb";
    auto db = DBEngine::Workspaces(0)->OpenDatabase(path);
    // setCellOf closes the database after the edit, so db must not be used for further reads.
    const Value shown = testing::setCellOf(db, u"Table1", 0, 4, u"Metropolis");  // City
    EXPECT_EQ(testing::describe(shown), "Metropolis");
    // A second open reads the value back from the file rather than from the recordset that made
    // the edit.
    auto again = DBEngine::Workspaces(0)->OpenDatabase(path)->OpenRecordset(u"Table1");
    EXPECT_EQ(testing::describe(again->Fields()(u"City").Value()), "Metropolis");
    // The calculated column of the edited row must still give its text, even though it cannot be
    // edited itself.
    EXPECT_EQ(testing::describe(again->Fields()(u"LastFirst").Value()), "Wayne, Bruce");
}

}  // namespace
}  // namespace morvela

// SPDX-License-Identifier: MIT
// Choosing a table: the count in Label2, the grid, and what each failing step leaves
// in rs, nn, Label2 and the grid; what counts as a choice on the list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "mainwin/DataControl.h"
#include "mainwin/RecordGrid.h"
#include "tests/common/Fixtures.h"
#include "tests/mainwin/WindowFixture.h"

using namespace morvela;
using namespace morvela::testing;

namespace {

// Runs the main window against in-memory tables, then against real .dbf files, to pin down what a
// choice in List1 changes. Chooser opens a database whose entries each succeed or fail at a
// different step, so a test only has to call choose and read nn, rs, Label2, Data1 and the grid. A
// successful choice brings them all into line. A failing one sets nn to 0 but leaves the label,
// Data1 and the grid on the table shown before.
struct Chooser : Window {
    std::shared_ptr<FakeTable> three = numberedTable(3);
    std::shared_ptr<FakeTable> five = numberedTable(5);
    std::shared_ptr<FakeTable> empty = numberedTable(0);
    std::shared_ptr<FakeTable> uncountable = numberedTable(4);
    Chooser() {
        // count() will throw while openTable still succeeds, which separates a failure after
        // opening from a failure to open.
        uncountable->failCount = true;
        opener.source->add(u"Three", three);
        opener.source->add(u"Five", five);
        opener.source->add(u"Empty", empty);
        opener.source->add(u"Uncountable", uncountable);
        opener.source->add(u"Gone", nullptr);  // listed, but cannot be opened
        open(u"/d/a.mdb");
    }
    int gridRows() const { return form->DBGrid1->model()->rowCount(); }
};

}  // namespace

TEST(ChooseTable, TableWithRecords) {
    Chooser w;
    w.choose("Three");
    EXPECT_TRUE(w.messages().empty());
    EXPECT_EQ(w.form->nn, 3);
    EXPECT_EQ(w.form->Label2->text(), "3 条记录");
    ASSERT_TRUE(w.form->rs);
    // Counting goes to the last record, so position 0 shows that the recordset was brought back to
    // the first one.
    EXPECT_EQ(w.form->rs->AbsolutePosition(), 0);
    EXPECT_EQ(w.form->Data1->recordset(), w.form->rs);
    EXPECT_EQ(w.gridRows(), 3);
    EXPECT_EQ(w.form->DBGrid1->model()->columnCount(), 2);
    EXPECT_EQ(w.form->DBGrid1->model()->headerData(1, Qt::Horizontal).toString(), "NAME");
    // numberedTable fills NAME with "r" and the row's position, so row 2 must show r2.
    EXPECT_EQ(w.form->DBGrid1->model()->index(2, 1).data().toString(), "r2");
    EXPECT_EQ(w.form->DBGrid1->currentIndex().row(), 0);

    // Choosing it again opens and counts it again, and the grid gets the new recordset.
    const auto first = w.form->rs;
    w.choose("Three");
    // openTable raises this counter on each call: one for the first choice, one for the repeat.
    EXPECT_EQ(w.opener.source->opens[u"Three"], 2);
    EXPECT_NE(w.form->rs, first);
    EXPECT_EQ(w.form->Data1->recordset(), w.form->rs);
}

TEST(ChooseTable, WhatEachFailureLeaves) {
    struct Case {
        QString table;
        std::u16string message;
        // True when the table opened before the step that failed, so that rs already holds the new
        // recordset.
        bool rsReplaced;
    };
    const Case cases[] = {
        {"Empty", u"没有记录", true},
        {"Uncountable", u"数据库损坏,或其他错误!", true},  // fails moving to the last record
        {"Gone", u"数据库损坏,或其他错误!", false},        // fails opening the table
    };
    for (const auto& c : cases) {
        // A new window for each case, so the 5 checked below comes from choosing Five here and not
        // from an earlier case.
        Chooser w;
        w.choose("Five");
        const auto before = w.form->rs;
        w.dialogs.clear();
        w.choose(c.table);
        EXPECT_EQ(w.messages(), std::vector<std::u16string>{c.message}) << c.table.toStdString();
        EXPECT_EQ(w.dialogs.prompts().back().caption, u"Quenlix");
        EXPECT_EQ(w.form->nn, 0) << c.table.toStdString();
        EXPECT_EQ(w.form->rs != before, c.rsReplaced) << c.table.toStdString();
        EXPECT_EQ(w.form->Label2->text(), "5 条记录") << c.table.toStdString();
        EXPECT_EQ(w.gridRows(), 5) << c.table.toStdString();
        // Where rsReplaced is true, rs and Data1 part company: rs is the new recordset, while
        // Data1 stays with the one the grid is showing.
        EXPECT_EQ(w.form->Data1->recordset(), before);
    }
    Chooser blank;  // nothing chosen before: the label stays blank and the grid empty
    blank.choose("Empty");
    EXPECT_TRUE(blank.form->Label2->text().isEmpty());
    EXPECT_EQ(blank.gridRows(), 0);
}

TEST(ChooseTable, AnotherDatabaseKeepsTheTableOnViewUntilAChoice) {
    Chooser w;
    w.choose("Five");
    auto other = std::make_shared<FakeDatabase>();
    other->add(u"Three", numberedTable(3));
    // The opener reads source at each call, so the swap has no effect until the next open.
    w.opener.source = other;
    w.open(u"/d/b.mdb");
    // Opening a database refills the list but chooses nothing, so the count still belongs to Five
    // from the first one.
    EXPECT_EQ(w.form->nn, 5);
    EXPECT_EQ(w.form->Label2->text(), "5 条记录");
    EXPECT_EQ(w.gridRows(), 5);
    w.choose("Three");
    EXPECT_EQ(w.form->Label2->text(), "3 条记录");
    EXPECT_EQ(w.gridRows(), 3);
}

TEST(ChooseTable, ClicksAndArrowKeysChooseFocusAloneDoesNot) {
    Chooser w;
    w.form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.form.get()));
    w.form->activateWindow();
    // Without an active window setFocus would not deliver the focus, and the check that focus
    // chooses nothing would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.form.get()));
    auto* list = w.form->List1;
    list->setFocus();
    QApplication::processEvents();
    // opens is a map that gains a key by being indexed, so its size is tested before the first
    // opens[...] below.
    EXPECT_EQ(w.opener.source->opens.size(), 0u) << "taking the focus chooses nothing";

    // visualItemRect gives viewport coordinates, which is why the clicks go to list->viewport()
    // and not to the list.
    const auto itemCenter = [&](int row) { return list->visualItemRect(list->item(row)).center(); };
    const int five = list->row(list->findItems("Five", Qt::MatchExactly).first());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, itemCenter(five));
    EXPECT_EQ(w.opener.source->opens[u"Five"], 1);
    EXPECT_EQ(w.form->nn, 5);
    // The current item does not change here, so a handler tied only to a change of current item
    // would miss this click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, itemCenter(five));
    EXPECT_EQ(w.opener.source->opens[u"Five"], 2) << "a click on the chosen entry chooses it again";

    // The entries are in engine order: Empty, Five, Gone, Three, Uncountable.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentItem()->text(), "Gone");
    // The attempt is counted before openTable throws, so a failed opening shows up here too.
    EXPECT_EQ(w.opener.source->opens[u"Gone"], 1);
    EXPECT_EQ(w.messages().back(), u"数据库损坏,或其他错误!");
}

TEST(ChooseTableFixtures, FoxProTablesEmptyAndDamaged) {
    MORVELA_REQUIRE_SHARED();
    Window w;
    w.useRealEngine();
    w.open(u16((fixturesDir() / "dbf" / "generated" / "people.dbf").string()));
    ASSERT_TRUE(w.messages().empty());
    w.choose("people");
    ASSERT_TRUE(w.messages().empty()) << QString::fromStdU16String(w.messages()[0]).toStdString();
    EXPECT_EQ(w.form->nn, 8) << "10 records, 2 of them deleted";
    EXPECT_EQ(w.form->Label2->text(), "8 条记录");
    auto* model = w.form->DBGrid1->model();
    ASSERT_EQ(model->columnCount(), 8);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "XingMing");
    EXPECT_EQ(model->index(0, 1).data().toString().trimmed(), "财务部");
    EXPECT_EQ(model->index(0, 5).data().toString(), "True");

    // Opening one .dbf lists the tables of its folder, so empty0 can be chosen without a second
    // open.
    w.choose("empty0");
    EXPECT_EQ(w.messages(), std::vector<std::u16string>{u"没有记录"});
    EXPECT_EQ(w.form->nn, 0);
    EXPECT_EQ(w.form->Label2->text(), "8 条记录");
}

TEST(ChooseTableFixtures, DamagedTableFailsAloneAndReadableOnesOpen) {
    MORVELA_REQUIRE_SHARED();
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("morvela-choose-damaged-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A header cut short: the folder lists it, opening it fails.
    std::ofstream(dir / "broken.dbf", std::ios::binary) << std::string("\xF5\x7C\x06\x0F\x05\x00", 6);
    // Copied, so that the folder holds just these two tables and the list checked below is exact.
    fs::copy_file(fixturesDir() / "dbf" / "generated-damaged" / "truncated.dbf", dir / "truncated.dbf");
    Window d;
    d.useRealEngine();
    d.open(u16((dir / "truncated.dbf").string()));
    ASSERT_TRUE(d.messages().empty());
    EXPECT_EQ(d.tables(), (QStringList{"broken", "truncated"}));
    d.choose("truncated");
    EXPECT_EQ(d.form->nn, 4) << "the complete records of a cut file";
    d.choose("broken");
    EXPECT_EQ(d.messages(), std::vector<std::u16string>{u"数据库损坏,或其他错误!"});
    // The 4 from truncated is replaced by 0, while the label and the grid below go on showing its
    // four records.
    EXPECT_EQ(d.form->nn, 0);
    EXPECT_EQ(d.form->Label2->text(), "4 条记录");
    EXPECT_EQ(d.form->DBGrid1->model()->rowCount(), 4);
    EXPECT_EQ(readFile(dir / "broken.dbf").size(), 6u) << "the damaged file is left as it was";
    fs::remove_all(dir);
}

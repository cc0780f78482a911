// SPDX-License-Identifier: MIT
// Editing real files in the grid as a user does, with the keyboard and the mouse: the
// value the cell shows afterwards is the one an independent reader finds in the file
// (mdb-export, dbfread), a cancelled or untouched editor leaves the file byte for byte,
// and a refused edit shows its message and the old value.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <filesystem>

#include "mainwin/RecordGrid.h"
#include "tests/data/edit/EditSupport.h"
#include "tests/mainwin/WindowFixture.h"

using namespace morvela;
using namespace morvela::testing;
namespace fs = std::filesystem;

namespace {

// The window on a copy of a fixture, the grid focused on the chosen table.
struct GridOn {
    Window w;
    mainwin::RecordGrid* grid = nullptr;
    GridOn(const fs::path& file, const QString& table) {
        w.useRealEngine();
        w.form->show();
        w.form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.form.get()));
        w.open(u16(file.string()));
        w.choose(table);
        grid = w.form->DBGrid1;
        grid->setFocus();
    }
    QModelIndex at(int row, int column) const { return grid->model()->index(row, column); }
    QString shown(int row, int column) const { return at(row, column).data().toString(); }
    void select(int row, int column) {
        grid->setFocus();
        grid->setCurrentIndex(at(row, column));
    }
    // Keys go where a user's would: to the widget with the focus (the grid, or its editor).
    static QWidget* focused() { return QApplication::focusWidget(); }
    static void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(focused(), k, m);
        QTest::qWait(20);  // the delegate commits through queued calls
    }
    static void type(const QString& text) {
        for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, focused(), Qt::Key_unknown, QString(c), {});
    }
    // F2, the whole text replaced by typing, and the cell left by the key leave.
    void retype(int row, int column, const QString& text, Qt::Key leave = Qt::Key_Return) {
        select(row, column);
        key(Qt::Key_F2);
        key(Qt::Key_A, Qt::ControlModifier);
        type(text);
        key(leave);
    }
    void clickOn(int row, int column) {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(at(row, column)).center());
        QTest::qWait(20);
    }
};

// dbfread's values of a table as text, one row a line, "|" between values and line
// breaks in them as \r and \n; nullopt when Debian's python3-dbfread is not installed.
std::optional<std::vector<std::string>> dbfreadRows(const fs::path& table, const TempDir& scratch) {
    if (::system("/usr/bin/python3 -c 'import dbfread' >/dev/null 2>&1") != 0) return std::nullopt;
    const std::string script = scratch / "rows.py";
    writeFile(script,
              "import dbfread, sys\n"
              "for r in dbfread.DBF(sys.argv[1], encoding='gbk'):\n"
              "    print('|'.join(str(v).replace('\\r', '\\\\r').replace('\\n', '\\\\n') for v in r.values()))\n");
    const auto r = runShell("/usr/bin/python3 " + shellQuoted(script) + " " + shellQuoted(table.string()));
    EXPECT_EQ(r.status, 0) << r.out;
    return recordsEndedBy(r.out, '\n');
}

}  // namespace

TEST(GridFileEdits, KeyedEditsOfAccessTablesAreWhatTheFileHolds) {
    MORVELA_REQUIRE_SHARED();
    for (const char* file : {"jet4-basic-types.mdb", "jet3-basic-types.mdb", "ace12-basic-types.accdb"}) {
        SCOPED_TRACE(file);
        TempDir dir;
        const std::string path = fixtureCopy(dir, file);
        {
            GridOn g(path, "Table1");
            const std::string start = readFile(path);
            // Opened and left without a change, or cancelled: not a byte written.
            g.select(0, 1);
            g.key(Qt::Key_F2);
            g.key(Qt::Key_Return);
            g.select(0, 0);
            g.key(Qt::Key_F2);
            g.type("zzz");
            g.key(Qt::Key_Escape);
            EXPECT_EQ(readFile(path), start);
            EXPECT_EQ(g.w.form->rs->AbsolutePosition(), 0);

            g.select(0, 0);
            g.type("typed");  // a key on a cell starts its editor with that key
            g.key(Qt::Key_Return);
            g.select(1, 0);
            g.key(Qt::Key_F2);
            g.key(Qt::Key_A, Qt::ControlModifier);
            g.type("clicked");
            g.clickOn(0, 3);  // leaving the cell by the mouse
            EXPECT_EQ(g.w.form->rs->AbsolutePosition(), 0) << "the click's row is current";
            g.retype(1, 1, "tabbed", Qt::Key_Tab);  // commits, and edits the next cell
            g.key(Qt::Key_Escape);
            g.retype(1, 6, "2001-02-03 04:05:06");

            // A Byte column refuses 300: one message, the old value, the file as it was.
            const std::string before = readFile(path);
            const QString old = g.shown(1, 2);
            g.retype(1, 2, "300");
            ASSERT_EQ(g.w.messages().size(), 1u);
            EXPECT_EQ(g.shown(1, 2), old);
            EXPECT_EQ(readFile(path), before);

            EXPECT_EQ(g.shown(0, 0), "typed");
            EXPECT_EQ(g.shown(1, 0), "clicked");
            EXPECT_EQ(g.shown(1, 1), "tabbed");
            EXPECT_EQ(g.shown(1, 6), "2001-02-03 04:05:06");
            g.w.form->close();
        }
        const auto rows = mdbExport(path, "Table1", false);
        if (!rows) continue;  // mdbtools is not installed
        ASSERT_EQ(rows->size(), 3u);
        EXPECT_EQ((*rows)[1].substr(0, 8), "\"typed\",");
        EXPECT_EQ((*rows)[2].substr(0, 19), "\"clicked\",\"tabbed\",");
        EXPECT_NE((*rows)[2].find("2001-02-03 04:05:06"), std::string::npos) << (*rows)[2];
    }
}

TEST(GridFileEdits, KeyedEditsOfAFoxProTableAndItsMemosAreWhatTheFilesHold) {
    MORVELA_REQUIRE_SHARED();
    TempDir dir;
    copyFixture(fixturesDir() / "dbf/generated/people.dbf", dir.path());
    copyFixture(fixturesDir() / "dbf/generated/people.fpt", dir.path());
    const fs::path dbf = dir.path() / "people.dbf";
    {
        GridOn g(dbf, "people");
        const std::string start = readFile(dbf) + readFile(dir / "people.fpt");
        // A memo's box opened and left by Tab or Escape untouched writes nothing.
        g.select(0, 7);
        g.key(Qt::Key_F2);
        ASSERT_NE(qobject_cast<QPlainTextEdit*>(GridOn::focused()), nullptr);
        g.key(Qt::Key_Tab);
        g.select(0, 7);
        g.key(Qt::Key_F2);
        g.type("x");
        g.key(Qt::Key_Escape);
        EXPECT_EQ(readFile(dbf) + readFile(dir / "people.fpt"), start);

        // Enter starts a new line in the box, Tab leaves it and writes.
        g.select(0, 7);
        g.key(Qt::Key_F2);
        g.key(Qt::Key_End, Qt::ControlModifier);
        g.key(Qt::Key_Return);
        g.type("第三行");
        g.key(Qt::Key_Tab);
        EXPECT_EQ(g.at(0, 7).data(Qt::EditRole).toString(), "部门骨干。\r\n负责月度结算。\r\n第三行");
        g.select(1, 1);
        g.type("研发部");
        g.key(Qt::Key_Return);
        g.select(2, 4);
        g.type("2020-01-02");
        g.clickOn(3, 0);

        const std::string before = readFile(dbf);
        g.select(2, 4);
        g.type("2020-01-02 03:04");  // a time in a date field
        g.key(Qt::Key_Return);
        ASSERT_EQ(g.w.messages().size(), 1u);
        EXPECT_EQ(g.shown(2, 4), "2020-01-02");
        EXPECT_EQ(readFile(dbf), before);
        g.w.form->close();
    }
    const auto rows = dbfreadRows(dbf, dir);
    if (!rows) GTEST_SKIP() << "python3-dbfread is not installed";
    ASSERT_GE(rows->size(), 3u);
    EXPECT_EQ((*rows)[0], R"(张伟|财务部|8500.5|0.125|1980-05-17|True|44|部门骨干。\r\n负责月度结算。\r\n第三行)");
    EXPECT_EQ((*rows)[1].substr(0, std::string("王芳|研发部|").size()), "王芳|研发部|");
    EXPECT_NE((*rows)[2].find("|2020-01-02|"), std::string::npos) << (*rows)[2];
}

TEST(GridFileEdits, AnEditOfAFileReplacedWhileOpenIsRefusedAndTheCellKeepsWhatItShowed) {
    MORVELA_REQUIRE_SHARED();
    TempDir dir;
    const std::string path = fixtureCopy(dir, "jet4-basic-types.mdb");
    GridOn g(path, "Table1");
    const QString shown = g.shown(0, 1);
    // Another program saves its copy under the same name.
    writeFile(dir / "incoming.mdb", readFile(fixturesDir() / "mdb" / "jet4-basic-types.mdb"));
    fs::rename(dir / "incoming.mdb", path);
    const std::string replaced = readFile(path);
    g.retype(0, 1, "mine");
    ASSERT_EQ(g.w.messages().size(), 1u);
    EXPECT_NE(text::toUtf8(g.w.messages()[0]).find("请重新打开"), std::string::npos);
    EXPECT_EQ(g.shown(0, 1), shown);
    EXPECT_EQ(readFile(path), replaced);
}

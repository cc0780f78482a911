// SPDX-License-Identifier: MIT
// The grid and its navigator: the model under Qt's model tester, reading only the
// rows on screen of a large table, following the current record both ways, and
// editing through the recordset's update.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>

#include "mainwin/DataControl.h"
#include "mainwin/RecordGrid.h"
#include "tests/common/Fixtures.h"
#include "tests/mainwin/WindowFixture.h"
#include "ui/qt/QtDialogs.h"

using namespace morvela;
using namespace morvela::testing;

TEST(RecordModel, PassesTheModelTesterThroughResetsAndEdits) {
    mainwin::RecordModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto table = numberedTable(50);
    auto rs = std::make_shared<Recordset>(table, u"t");
    model.setRecordset(rs, rs->CountedRecords());
    EXPECT_EQ(model.rowCount(), 50);
    model.setCurrentRow(3);
    EXPECT_EQ(model.headerData(3, Qt::Vertical).toString(), "▶");
    EXPECT_TRUE(model.headerData(4, Qt::Vertical).toString().isEmpty());
    model.setData(model.index(7, 1), QStringLiteral("seven"));
    // A refusal is reported to the model's owner, not shown by the model.
    QSignalSpy refused(&model, &mainwin::RecordModel::editRefused);
    EXPECT_FALSE(model.setData(model.index(3, 0), QStringLiteral("not a number")));
    ASSERT_EQ(refused.size(), 1);
    EXPECT_FALSE(refused[0][0].toString().isEmpty());
    model.setRecordset(std::make_shared<Recordset>(numberedTable(0), u"e"), 0);
    EXPECT_EQ(model.rowCount(), 0);
    model.setRecordset(nullptr, 0);
    EXPECT_EQ(model.columnCount(), 0);
}

TEST(RecordGrid, LargeTableReadsOnlyTheRowsOnScreen) {
    Window w;
    auto big = numberedTable(100000);
    w.opener.source->add(u"Big", big);
    w.open(u"/d/a.mdb");
    w.form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.form.get()));

    QElapsedTimer timer;
    timer.start();
    w.choose("Big");
    w.form->DBGrid1->repaint();
    const qint64 elapsed = timer.elapsed();
    EXPECT_EQ(w.form->nn, 100000);
    EXPECT_EQ(w.form->DBGrid1->model()->rowCount(), 100000);
    EXPECT_LT(big->readRows.size(), 200u) << "only the rows on screen are read";
    EXPECT_LT(elapsed, 5000);

    // Scrolling to the end reads the last rows, not the ones between.
    w.form->Data1->lastButton()->click();
    w.form->DBGrid1->repaint();
    EXPECT_EQ(w.form->rs->AbsolutePosition(), 99999);
    EXPECT_EQ(w.form->DBGrid1->currentIndex().row(), 99999);
    EXPECT_TRUE(big->readRows.count(99999));
    EXPECT_LT(big->readRows.size(), 400u);
    EXPECT_EQ(w.form->DBGrid1->model()->index(99999, 1).data().toString(), "r99999");
}

TEST(RecordGrid, NavigatorAndGridFollowEachOther) {
    Window w;
    w.opener.source->add(u"T", numberedTable(4));
    w.open(u"/d/a.mdb");
    w.choose("T");
    auto& rs = *w.form->rs;
    auto* grid = w.form->DBGrid1;
    auto* data = w.form->Data1;
    struct Step {
        QToolButton* button;
        int64_t position;
    };
    const Step steps[] = {
        {data->nextButton(), 1},  {data->nextButton(), 2},     {data->lastButton(), 3}, {data->nextButton(), 3},
        {data->firstButton(), 0}, {data->previousButton(), 0}, {data->nextButton(), 1}, {data->previousButton(), 0},
    };
    for (const auto& s : steps) {
        s.button->click();
        EXPECT_EQ(rs.AbsolutePosition(), s.position);
        EXPECT_EQ(grid->currentIndex().row(), s.position);
        EXPECT_EQ(grid->recordModel()->currentRow(), s.position);
    }
    // Choosing a row in the grid makes its record current.
    grid->setCurrentIndex(grid->model()->index(2, 1));
    EXPECT_EQ(rs.AbsolutePosition(), 2);
    EXPECT_EQ(rs.Fields()(1).Value().as<std::u16string>(), u"r2");
    // After an export has left the recordset at its end, Next goes back to the last record.
    rs.MoveLast();
    rs.MoveNext();
    ASSERT_TRUE(rs.Eof());
    data->nextButton()->click();
    EXPECT_EQ(rs.AbsolutePosition(), 3);
    // An edit of the cell still chosen after an export makes its record current again,
    // and the mark shows it.
    rs.MoveLast();
    rs.MoveNext();
    data->refresh();
    ASSERT_EQ(grid->recordModel()->currentRow(), -1);
    ASSERT_TRUE(grid->model()->setData(grid->currentIndex(), QStringLiteral("three")));
    EXPECT_EQ(rs.AbsolutePosition(), 3);
    EXPECT_EQ(grid->recordModel()->currentRow(), 3);
    EXPECT_EQ(grid->model()->headerData(3, Qt::Vertical).toString(), "▶");
    data->previousButton()->click();
    EXPECT_EQ(rs.AbsolutePosition(), 2);
    EXPECT_EQ(grid->currentIndex().row(), 2);
    EXPECT_EQ(grid->recordModel()->currentRow(), 2);
    // So does choosing another cell of that row: Next then goes on from it.
    rs.MoveLast();
    rs.MoveNext();
    data->refresh();
    grid->setCurrentIndex(grid->model()->index(2, 0));
    EXPECT_EQ(rs.AbsolutePosition(), 2);
    EXPECT_EQ(grid->recordModel()->currentRow(), 2);
    data->nextButton()->click();
    EXPECT_EQ(rs.AbsolutePosition(), 3);
    EXPECT_TRUE(w.messages().empty());
}

TEST(RecordGrid, EditsGoThroughTheRecordsetUpdate) {
    Window w;
    auto t = numberedTable(5);
    w.opener.source->add(u"T", t);
    w.open(u"/d/a.mdb");
    w.choose("T");
    auto* model = w.form->DBGrid1->model();
    EXPECT_TRUE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);

    // Unchanged text writes nothing.
    EXPECT_TRUE(model->setData(model->index(1, 1), QStringLiteral("r1")));
    EXPECT_EQ(t->updates, 0);

    EXPECT_TRUE(model->setData(model->index(2, 1), QStringLiteral("新的")));
    EXPECT_EQ(t->updates, 1);
    EXPECT_EQ(model->index(2, 1).data().toString(), "新的");
    EXPECT_EQ(w.form->rs->AbsolutePosition(), 2);

    // A text that does not fit the column is refused with its message; the cell keeps its value.
    EXPECT_FALSE(model->setData(model->index(3, 0), QStringLiteral("not a number")));
    ASSERT_EQ(w.messages().size(), 1u);
    EXPECT_EQ(t->updates, 1);
    EXPECT_EQ(model->index(3, 0).data().toString(), "3");

    // A refused update (a read-only file) likewise.
    t->refuseUpdate = true;
    EXPECT_FALSE(model->setData(model->index(4, 0), QStringLiteral("44")));
    EXPECT_EQ(w.messages().size(), 2u);
    EXPECT_EQ(model->index(4, 0).data().toString(), "4");
}

TEST(RecordGrid, UnreadableCellsShowAsSuchAndTheRestStays) {
    Window w;
    auto t = numberedTable(3);
    t->failReadField = 1;
    w.opener.source->add(u"T", t);
    w.open(u"/d/a.mdb");
    w.choose("T");
    auto* model = w.form->DBGrid1->model();
    EXPECT_EQ(model->index(0, 0).data().toString(), "0");
    EXPECT_EQ(model->index(0, 1).data().toString(), mainwin::RecordModel::kUnreadable);
    EXPECT_FALSE(model->index(0, 1).data(Qt::ToolTipRole).toString().isEmpty());
    EXPECT_TRUE(w.messages().empty());
}

TEST(RecordGridFixtures, AnEditIsWrittenToTheFoxProFile) {
    MORVELA_REQUIRE_SHARED();
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("morvela-grid-edit-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* f : {"people.dbf", "people.fpt"}) {
        fs::copy_file(fixturesDir() / "dbf" / "generated" / f, dir / f);
        fs::permissions(dir / f, fs::perms::owner_write, fs::perm_options::add);  // the fixtures may be read-only
    }
    {
        Window w;
        w.useRealEngine();
        w.open(u16((dir / "people.dbf").string()));
        w.choose("people");
        auto* model = w.form->DBGrid1->model();
        ASSERT_TRUE(model->setData(model->index(1, 1), QStringLiteral("研发部")));
        EXPECT_EQ(model->index(1, 1).data().toString().trimmed(), "研发部");
        EXPECT_FALSE(model->setData(model->index(1, 2), QStringLiteral("lots")));
        EXPECT_EQ(w.messages().size(), 1u);
        w.form->close();
    }
    Window again;  // read back from the file
    again.useRealEngine();
    again.open(u16((dir / "people.dbf").string()));
    again.choose("people");
    auto* model = again.form->DBGrid1->model();
    EXPECT_EQ(model->index(1, 1).data().toString().trimmed(), "研发部");
    EXPECT_EQ(model->index(1, 0).data().toString().trimmed(), "王芳") << "the rest of the record is kept";
    EXPECT_EQ(model->index(1, 2).data().toString(), "12000");
    fs::remove_all(dir);
}

TEST(RecordGrid, RefusedEditTypedIntoTheGridShowsOneRealMessageBox) {
    // The message box takes the focus from the cell editor, which commits once more;
    // the user sees one box and the cell its stored value.
    FakeOpener opener;
    auto t = numberedTable(3);
    opener.source->add(u"T", t);
    // The real boxes, but an open dialog that chooses at once.
    struct Preset : ui::QtDialogs {
        void showOpen(ui::CommonDialog& d) override { d.FileName = u"/d/a.mdb"; }
    };
    Preset preset;
    mainwin::Form1 window(preset);
    window.openDatabase = opener.fn();
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.openf_Click();
    window.List1->setCurrentRow(0);
    ASSERT_EQ(window.nn, 3);

    int boxes = 0;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&boxes] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++boxes;
            box->accept();
        }
    });
    closer.start();
    auto* grid = window.DBGrid1;
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(1, 0));
    QTest::keyClick(grid, Qt::Key_F2);
    auto* editor = grid->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "abc");
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::qWait(100);
    closer.stop();
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(t->updates, 0);
    EXPECT_EQ(grid->model()->index(1, 0).data().toString(), "1");
    // The keyboard is the cell's again: an arrow key moves, F2 edits.
    EXPECT_EQ(QApplication::focusWidget(), grid);
    EXPECT_EQ(grid->currentIndex(), grid->model()->index(1, 0));
    QTest::keyClick(grid, Qt::Key_Right);
    EXPECT_EQ(grid->currentIndex(), grid->model()->index(1, 1));
    QTest::keyClick(grid, Qt::Key_F2);
    ASSERT_NE(grid->findChild<QLineEdit*>(), nullptr) << "F2 opens the editor";
    QTest::keyClick(grid->findChild<QLineEdit*>(), Qt::Key_Escape);
    QTest::qWait(20);  // the closed editor is deleted later

    // A good edit is written.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(2, 1));
    QTest::keyClick(grid, Qt::Key_F2);
    editor = grid->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "two");
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::qWait(50);  // the delegate commits on Return through a queued call
    EXPECT_EQ(t->updates, 1);
    EXPECT_EQ(grid->model()->index(2, 1).data().toString(), "two");
}

TEST(RecordGrid, MemoCellsShowLineBreaksAsMarksAndKeepThemWhenEdited) {
    Window w;
    auto t = std::make_shared<FakeTable>(
        std::vector<FieldInfo>{{u"NOTES", DataType::Memo}}, 3, [](int64_t row, int) -> Value {
            return std::u16string(row == 0 ? u"第一行\r\n第二行" : row == 1 ? u"a\rb" : u"one line");
        });
    w.opener.source->add(u"T", t);
    w.open(u"/d/a.mdb");
    w.choose("T");
    auto* grid = w.form->DBGrid1;
    auto* model = grid->model();
    EXPECT_EQ(model->index(0, 0).data().toString(), "第一行↵第二行");
    EXPECT_EQ(model->index(0, 0).data(Qt::EditRole).toString(), "第一行\r\n第二行");

    auto* delegate = grid->itemDelegate();
    const auto edit = [&](int row, const QString& append) {
        QWidget* editor = delegate->createEditor(grid->viewport(), QStyleOptionViewItem(), model->index(row, 0));
        auto* box = qobject_cast<QPlainTextEdit*>(editor);
        EXPECT_NE(box, nullptr) << "a memo is edited in a box of several lines";
        if (!box) return;
        delegate->setEditorData(box, model->index(row, 0));
        if (!append.isEmpty()) {
            box->moveCursor(QTextCursor::End);
            box->insertPlainText(append);
        }
        delegate->setModelData(box, model, model->index(row, 0));
        delete box;
    };
    edit(1, {});  // opened and closed untouched: the lone CR is not rewritten
    EXPECT_EQ(t->updates, 0);
    edit(0, "\n第三行");
    EXPECT_EQ(t->updates, 1);
    EXPECT_EQ(model->index(0, 0).data(Qt::EditRole).toString(), "第一行\r\n第二行\r\n第三行");
    edit(2, "\n第二行\n");  // a memo without a line break gets typed ones as CR LF too
    EXPECT_EQ(t->updates, 2);
    EXPECT_EQ(model->index(2, 0).data(Qt::EditRole).toString(), "one line\r\n第二行\r\n");
}

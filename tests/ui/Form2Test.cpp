// SPDX-License-Identifier: MIT
// The table settings dialog: its Load with the link rule, the chained change events
// and their limits, the digit filter and the at-least-1 rule of Text3, the current
// item and its check mark, and ok / closing with the output file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "export/HtmlWriter.h"
#include "export/dialog/Form2.h"
#include "tests/common/Fixtures.h"
#include "tests/mainwin/FakeEngine.h"
#include "ui/ScriptedDialogs.h"
#include "ui/qt/Look.h"

using namespace morvela;
using namespace morvela::testing;
using exporting::Form2;
using ui::twips;
namespace fs = std::filesystem;

namespace {

// Field names and first-record values: one column per case of the link rule.
struct Column {
    std::u16string name;
    DataType type;
    // Returned for record 0 only, the record the expected link flags are based on. BLANK holds an
    // empty string and NOTHING a default Value, so the two cases stay distinct.
    Value first;
    // The flag expected in islink after Load. tableOf() never reads it, so a wrong entry here
    // makes a test fail and does not change the data.
    bool link;
};

const std::vector<Column>& linkCases() {
    static const std::vector<Column> cases = {
        {u"URL", DataType::Text, std::u16string(u"HTTP://Example.org/"), true},
        {u"SECURE", DataType::Text, std::u16string(u"https://example.org"), false},
        {u"SPACED", DataType::Text, std::u16string(u" http://example.org"), false},
        {u"BLANK", DataType::Text, std::u16string(), false},
        {u"NOTHING", DataType::Text, Value(), false},
        {u"EXACT", DataType::Text, std::u16string(u"http://"), true},
        {u"SHORT", DataType::Text, std::u16string(u"http:/"), false},
        {u"NOTES", DataType::Memo, std::u16string(u"http://example.org"), false},
        {u"NUM", DataType::Long, int32_t{7}, false},
    };
    return cases;
}

// Record 0 comes from the columns themselves and later records are made up from the row number:
// row 12 gives 12 in a Long column and "v2" in any other. The values depend on nothing but row and
// field, so two recordsets over one table read the same data.
std::shared_ptr<FakeTable> tableOf(const std::vector<Column>& columns, int64_t rows) {
    std::vector<FieldInfo> fields;
    for (const auto& c : columns) fields.push_back({c.name, c.type, 60});
    // The columns are captured by copy because the table keeps this reader after the call, when
    // the caller's vector may be a temporary that is already gone, as with open(named(...)).
    return std::make_shared<FakeTable>(fields, rows, [columns](int64_t row, int field) -> Value {
        if (row == 0) return columns[static_cast<size_t>(field)].first;
        if (columns[static_cast<size_t>(field)].type == DataType::Long) return static_cast<int32_t>(row);
        return std::u16string(u"v") + static_cast<char16_t>(u'0' + row % 10);
    });
}

// Types text as keystrokes, Chinese included.
void type(QWidget* w, const QString& text) {
    // The character travels as the text of the key event, so no key code has to exist for it. Each
    // UTF-16 unit is sent on its own, which suits characters inside the BMP.
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Press, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

class Settings : public ::testing::Test {
protected:
    // Process id and test name together keep test processes that run side by side out of each
    // other's files. Clearing the folder first removes what an aborted run with the same id may
    // have left, which the is_empty checks would otherwise count.
    void SetUp() override {
        dir =
            fs::temp_directory_path() / ("morvela-form2-" + std::to_string(::getpid()) + "-" +
                                         std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The dialog owns the output file inside dir, so it has to go before the folder is
        // deleted.
        form2.reset();
        fs::remove_all(dir);
    }

    // Form2 over a table of these columns, loaded and shown, with the window active.
    Form2& open(const std::vector<Column>& columns, int64_t rows = 25) {
        // Kept in the fixture so that a test can open a second Recordset over the same data. The
        // reference returned at the end is good only until the next open(), which replaces form2
        // and destroys the dialog before it.
        table = tableOf(columns, rows);
        rs = std::make_shared<Recordset>(table, u"t");
        // The record count handed to the dialog, which becomes the default of Text3: 25 rows show
        // as "25".
        nn = static_cast<int32_t>(rows);
        auto out = std::make_unique<exporting::OutputFile>();
        out->open((dir / "out.html").string());
        form2 = std::make_unique<Form2>(rs, nn, std::move(out), dialogs);
        form2->Form_Load();
        form2->show();
        form2->activateWindow();
        // Focus checks and the rule applied on leaving Text3 need an active window. EXPECT is used
        // because ASSERT returns without a value, which a function returning a reference cannot
        // do.
        EXPECT_TRUE(QTest::qWaitForWindowActive(form2.get()));
        return *form2;
    }
    // A click on item i, as the user makes it current.
    void click(int i) {
        QListWidget* list = form2->List1;
        // An item view takes mouse events on its viewport, and visualItemRect is in the viewport's
        // coordinates. The centre of the row is hit, away from the check box, so the item becomes
        // current and its mark stays.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(i)).center());
    }
    QString item(int i) const { return form2->List1->item(i)->text(); }
    std::string output() const { return readFile(dir / "out.html"); }

    ui::ScriptedDialogs dialogs;
    std::shared_ptr<Recordset> rs;
    int32_t nn = 0;
    std::shared_ptr<FakeTable> table;
    // Declared after dialogs, rs and nn, which are handed to it, so the dialog is destroyed before
    // them even without the reset in TearDown.
    std::unique_ptr<Form2> form2;
    fs::path dir;
};

// The first value "x" does not match the link rule, so these columns suit tests where only names
// or the other controls matter.
std::vector<Column> named(std::initializer_list<std::u16string> names) {
    std::vector<Column> out;
    for (const auto& n : names) out.push_back({n, DataType::Text, std::u16string(u"x"), false});
    return out;
}

}  // namespace

TEST_F(Settings, LoadFillsTheDefaults) {
    Form2& f = open(linkCases());
    ASSERT_EQ(f.List1->count(), static_cast<int>(linkCases().size()));
    for (size_t i = 0; i < linkCases().size(); ++i) {
        const auto& c = linkCases()[i];
        EXPECT_EQ(item(static_cast<int>(i)).toStdU16String(), c.name);
        EXPECT_EQ(f.List1->item(static_cast<int>(i))->checkState(), Qt::Checked);
        EXPECT_EQ(f.islink[i], c.link) << QString::fromStdU16String(c.name).toStdString();
    }
    EXPECT_EQ(f.Text3->text(), "25");
    EXPECT_EQ(f.Text2->text(), "Morvela");
    // Empty although the list is filled: the header box shows the current item, and Load makes
    // none current.
    EXPECT_TRUE(f.Text1->text().isEmpty());
    EXPECT_TRUE(f.Text1->isEnabled() && f.option1->isEnabled());
    EXPECT_FALSE(f.option1->isChecked());
    EXPECT_EQ(f.List1->selectedItems().size(), 0) << "no item is current";
    EXPECT_EQ(f.frs, rs);
    // Load reads the first record for the link rule and has to leave the recordset standing on it.
    EXPECT_EQ(rs->AbsolutePosition(), 0);
    EXPECT_TRUE(dialogs.prompts().empty());
    EXPECT_EQ(QApplication::focusWidget(), f.List1);
}

TEST_F(Settings, LayoutColoursAndTabOrder) {
    Form2& f = open(named({u"A"}));
    EXPECT_EQ(f.windowTitle(), "表格设置");
    EXPECT_EQ(f.size(), QSize(twips(6348), twips(6144)));
    EXPECT_EQ(f.minimumSize(), f.maximumSize()) << "not resizable";
    EXPECT_FALSE(f.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(f.palette().color(QPalette::Window), QColor(192, 192, 192));
    struct Case {
        QWidget* control;
        int left, top, width, height;
        QString text;
    };
    // Positions and sizes are in twips and are converted in the loop. The text is compared for
    // labels alone; for the other controls it only names the case when a geometry check fails.
    const Case cases[] = {
        {f.List1, 240, 1080, 2652, 2292, {}},
        {f.Label1, 960, 600, 1212, 372, "选择列"},
        {f.Text1, 3480, 1320, 2532, 372, {}},
        {f.Label2, 4080, 840, 1332, 252, "编辑列标题"},
        {f.ok, 4200, 4560, 1092, 372, "确定"},
        {f.Text2, 480, 4320, 2052, 372, "Morvela"},
        {f.Label3, 840, 3960, 1212, 252, "表格标题"},
        {f.Text3, 600, 5400, 1572, 372, "1"},
        {f.Label4, 600, 5040, 1812, 252, "每个表格的行数"},
        {f.option1, 3480, 2280, 2412, 372, "设置为超链接"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.control->geometry(), QRect(twips(c.left), twips(c.top), twips(c.width), twips(c.height)))
            << c.text.toStdString();
        // The cast gives null for everything that is not a QLabel, which skips the text check.
        if (auto* l = qobject_cast<QLabel*>(c.control)) {
            EXPECT_EQ(l->text(), c.text);
        }
    }
    EXPECT_EQ(f.option1->text(), "设置为超链接");
    EXPECT_EQ(f.List1->palette().color(QPalette::Text), QColor(255, 0, 255));
    EXPECT_EQ(f.Text2->palette().color(QPalette::Text), QColor(255, 128, 255));
    EXPECT_EQ(f.option1->palette().color(QPalette::WindowText), QColor(255, 255, 128));
    EXPECT_EQ(f.Label1->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(f.Label4->palette().color(QPalette::WindowText), QColor(192, 0, 192));
    EXPECT_DOUBLE_EQ(f.Label1->font().pointSizeF(), 13.8);
    EXPECT_EQ(f.Label1->font().family(), "宋体");
    EXPECT_FALSE(f.ok->isDefault() || f.ok->autoDefault());

    std::vector<QWidget*> order;
    QWidget* at = f.List1;
    // Walks the focus chain from List1 and collects six stops. The chain also holds widgets that
    // Tab passes over, such as the labels, so the inner loop moves on to the next one that accepts
    // Tab. The chain is circular, so that loop ends as long as one such widget exists.
    for (int i = 0; i < 6; ++i, at = at->nextInFocusChain()) {
        while (!(at->focusPolicy() & Qt::TabFocus)) at = at->nextInFocusChain();
        order.push_back(at);
    }
    EXPECT_EQ(order, (std::vector<QWidget*>{f.List1, f.Text1, f.ok, f.Text2, f.Text3, f.option1}));
}

TEST_F(Settings, FailedLoadShowsOneMessageAndKeepsWhatWasDone) {
    auto columns = linkCases();
    table = tableOf(columns, 3);
    table->failReadField = 2;  // the link rule of SPACED reads a damaged value
    rs = std::make_shared<Recordset>(table, u"t");
    nn = 3;
    auto out = std::make_unique<exporting::OutputFile>();
    out->open((dir / "out.html").string());
    // A local dialog instead of open(), because the fault has to be set on the table before Load
    // runs. It is destroyed when the test body ends, before TearDown deletes the folder.
    Form2 f(rs, nn, std::move(out), dialogs);
    f.Form_Load();
    EXPECT_EQ(dialogs.messages(), std::vector<std::u16string>{u"出现错误!"});
    EXPECT_EQ(dialogs.prompts()[0].caption, u"Quenlix");
    // Shows the order of work in Load: an item is added before its link rule is evaluated, so the
    // failure in column 2 leaves items 0, 1 and 2. islink already has its full size of 9 by then,
    // the title is set, and the row count, which comes later, is still empty.
    EXPECT_EQ(f.List1->count(), 3);
    EXPECT_EQ(f.islink.size(), columns.size());
    EXPECT_TRUE(f.islink[0]);
    EXPECT_TRUE(f.Text3->text().isEmpty());
    EXPECT_EQ(f.Text2->text(), "Morvela");
}

TEST_F(Settings, CurrentItemShowsItsHeaderAndFlag) {
    Form2& f = open(linkCases());
    click(0);  // URL: checked, a link
    EXPECT_EQ(f.Text1->text(), "URL");
    // Filling option1 fires its own change event, which writes to islink of the current item. The
    // item therefore has to be current before the box changes, or the flag would land on another
    // column.
    EXPECT_TRUE(f.option1->isChecked());
    EXPECT_TRUE(f.islink[0]) << "showing the flag writes it back unchanged";
    click(1);  // SECURE: checked, plain
    EXPECT_EQ(f.Text1->text(), "SECURE");
    EXPECT_FALSE(f.option1->isChecked());
    f.option1->click();  // the hyperlink box is offered for any checked column
    // Load had given SECURE no link; the click on the box alone sets the flag. The checks after
    // the return to this item further down rely on it.
    EXPECT_TRUE(f.islink[1]);
    click(8);  // NUM
    f.option1->click();
    EXPECT_TRUE(f.islink[8]);

    // Unchecking the current item (the Space key toggles it): header shown, both disabled,
    // the mark kept; checking again shows the flag unchanged.
    click(0);
    // The key goes to the current item, so the click on item 0 has to come first.
    QTest::keyClick(f.List1, Qt::Key_Space);
    ASSERT_EQ(f.List1->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(f.Text1->text(), "URL");
    EXPECT_FALSE(f.Text1->isEnabled());
    EXPECT_FALSE(f.option1->isEnabled());
    EXPECT_TRUE(f.option1->isChecked());
    EXPECT_TRUE(f.islink[0]);
    click(1);  // an unchecked item's neighbour: the mark follows SECURE's flag
    EXPECT_TRUE(f.Text1->isEnabled());
    // True because of the earlier click on option1, not because of the value in the table.
    EXPECT_TRUE(f.option1->isChecked());
    f.List1->item(0)->setCheckState(Qt::Checked);  // a toggle counts as a click on that item
    EXPECT_EQ(f.List1->currentRow(), 0);
    EXPECT_EQ(f.Text1->text(), "URL");
    EXPECT_TRUE(f.Text1->isEnabled() && f.option1->isEnabled());
    EXPECT_TRUE(f.option1->isChecked());

    // Editing the header follows every keystroke and changes neither mark nor place.
    f.Text1->clear();
    // The text is Chinese, so it goes through type(). Two characters are sent one after the other,
    // and the item has to hold both at the end.
    type(f.Text1, "网址");
    EXPECT_EQ(item(0), "网址");
    EXPECT_EQ(f.List1->item(0)->checkState(), Qt::Checked);
    EXPECT_TRUE(f.islink[0]);
}

TEST_F(Settings, NoCurrentItemLeavesTheSettingsAlone) {
    Form2& f = open(linkCases());
    // With no current item there is no column to write to, so neither this click nor the typing
    // below may reach an entry of islink or the list.
    f.option1->click();
    QTest::keyClicks(f.Text1, "abc");
    for (size_t i = 0; i < linkCases().size(); ++i) {
        EXPECT_EQ(f.islink[i], linkCases()[i].link);
        EXPECT_EQ(item(static_cast<int>(i)).toStdU16String(), linkCases()[i].name);
    }
}

TEST_F(Settings, HeaderLimitOf50WithoutOuterSpaces) {
    const std::u16string fifty(50, u'h');
    struct Case {
        std::u16string name;
        std::u16string header;  // after a click on its item
    };
    // The length is measured without outer spaces, but the cut counts them. Two spaces, 50 letters
    // and "Z" measure 51, one too many, so the first 50 characters of the whole text stay: 2
    // spaces and 48 letters. One space and 50 letters measure 50 and stay whole at 51 characters.
    const Case cases[] = {
        {fifty, fifty},
        {fifty + u"X", fifty},                            // 51: loses its last character
        {u" " + fifty, u" " + fifty},                     // 50 without its outer space
        {u"  " + fifty + u"Z", u"  " + fifty.substr(2)},  // cut with the spaces counted
        {fifty + u"   ", fifty + u"   "},                 // trailing spaces beyond the limit stay
    };
    std::vector<Column> columns;
    for (const auto& c : cases) columns.push_back({c.name, DataType::Text, std::u16string(u"x"), false});
    Form2& f = open(columns);
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        click(i);
        // Item, box and settings() have to agree: showing a name in Text1 runs the limit, and the
        // shortened text goes back into the item.
        EXPECT_EQ(item(i).toStdU16String(), cases[i].header) << i;
        EXPECT_EQ(f.Text1->text().toStdU16String(), cases[i].header) << i;
        EXPECT_EQ(f.settings().columns[static_cast<size_t>(i)].header, cases[i].header);
    }
    // Typing past the limit: the 51st letter disappears at once.
    click(0);
    QTest::keyClick(f.Text1, Qt::Key_End);
    // Each "y" makes 51 characters and is cut again before the next one arrives, so the item ends
    // up with the 50 letters it had.
    QTest::keyClicks(f.Text1, "yy");
    EXPECT_EQ(item(0).toStdU16String(), fifty);
    // A character outside the BMP at the cut is not split in half.
    f.Text1->setText(QString(49, QLatin1Char('a')) + QString::fromUtf16(u"\U0001F600") + "b");
    EXPECT_EQ(f.Text1->text(), QString(49, QLatin1Char('a')));
}

TEST_F(Settings, TitleLimitOf30WithoutOuterSpaces) {
    const QString thirty(30, QLatin1Char('t'));
    struct Case {
        QString start;
        QString typed;
        QString result;
    };
    // The same measure as for headers, with a limit of 30. Two spaces, 30 letters and "x" measure
    // 31 and are cut to 30 characters with the spaces counted, leaving 28 letters. The Chinese
    // case shows that characters are counted and not bytes: 30 of them fit and the next one is
    // dropped.
    const Case cases[] = {
        {thirty, "x", thirty},
        {"  " + thirty, {}, "  " + thirty},            // 32 characters stay whole
        {"  " + thirty, "x", "  " + thirty.left(28)},  // one more: three letters go
        {thirty + "     ", {}, thirty + "     "},
        {thirty + "  ", " ", thirty + "   "},
        {"标题" + QString(28, QChar(0x5B57)), "字", "标题" + QString(28, QChar(0x5B57))},
        {{}, {}, {}},  // an empty title is allowed
    };
    Form2& f = open(named({u"A"}));
    for (const auto& c : cases) {
        // Text set by the program passes through the same limit as typing, so the cases that type
        // nothing test this call alone.
        f.Text2->setText(c.start);
        f.Text2->setFocus();
        QTest::keyClick(f.Text2, Qt::Key_End);
        if (!c.typed.isEmpty()) type(f.Text2, c.typed);
        EXPECT_EQ(f.Text2->text(), c.result) << c.start.toStdString() << " + " << c.typed.toStdString();
    }
}

TEST_F(Settings, RowsPerTableTakesDigitsAndAtLeastOne) {
    Form2& f = open(named({u"A"}), 25);
    f.Text3->setFocus();
    QTest::keyClick(f.Text3, Qt::Key_End);
    // Of these six keys only the 7 gets through, which turns "25" into "257". Return must not add
    // anything either.
    QTest::keyClicks(f.Text3, "a-. 7x");
    QTest::keyClick(f.Text3, Qt::Key_Return);
    EXPECT_EQ(f.Text3->text(), "257");
    // Backspace, Home and Delete are editing keys that the digit filter has to let pass.
    QTest::keyClick(f.Text3, Qt::Key_Backspace);
    EXPECT_EQ(f.Text3->text(), "25");
    QTest::keyClick(f.Text3, Qt::Key_Home);
    QTest::keyClick(f.Text3, Qt::Key_Delete);
    EXPECT_EQ(f.Text3->text(), "5");
    // The editing shortcuts type no character: select all, then a number replaces the
    // old one instead of being added to it; cut and undo work as in any text box.
    f.Text3->setText(QStringLiteral("116"));
    QTest::keySequence(f.Text3, QKeySequence::SelectAll);
    QTest::keyClicks(f.Text3, "50");
    EXPECT_EQ(f.Text3->text(), "50");
    QTest::keySequence(f.Text3, QKeySequence::SelectAll);
    QTest::keySequence(f.Text3, QKeySequence::Cut);
    // The box may stay empty while it has the focus; the at-least-1 rule waits until it is left.
    EXPECT_EQ(f.Text3->text(), "");
    QTest::keySequence(f.Text3, QKeySequence::Undo);
    EXPECT_EQ(f.Text3->text(), "50");

    struct Case {
        QString text;
        QString afterLeaving;
    };
    // On leaving, a text whose numeric value is below 1 becomes "1": the empty text counts as 0
    // and "0.4" stays below 1. Anything else is kept exactly as it stands, so "007" is not
    // rewritten as 7, and a number too large for 32 bits is not refused here but at ok.
    const Case cases[] = {{"", "1"},
                          {"0", "1"},
                          {"00", "1"},
                          {"007", "007"},
                          {"5 word", "5 word"},
                          {"0.4", "1"},
                          {"99999999999999", "99999999999999"}};
    for (const auto& c : cases) {
        f.Text3->setText(c.text);  // text set by the program is not filtered
        EXPECT_EQ(f.Text3->text(), c.text);
        f.Text3->setFocus();
        // Without the focus in Text3 the next step would not be a leave, and the comparison would
        // say nothing about the rule.
        ASSERT_TRUE(f.Text3->hasFocus());
        f.Text2->setFocus();  // leaving the box
        EXPECT_EQ(f.Text3->text(), c.afterLeaving) << c.text.toStdString();
    }
    // The number at the start of the text counts and the rest is ignored: 12.5e1 is 125 and "rows"
    // ends it. Spaces between digits are skipped, so " 1 2 " reads as 12. Exponents out of range
    // give 0 or an infinity instead of an error.
    EXPECT_DOUBLE_EQ(Form2::numericValue("12.5e1 rows"), 125);
    EXPECT_DOUBLE_EQ(Form2::numericValue(" 1 2 "), 12);
    EXPECT_DOUBLE_EQ(Form2::numericValue("1e-400"), 0);
    EXPECT_EQ(Form2::numericValue("-1e400"), -HUGE_VAL);
}

TEST_F(Settings, OkWritesTheDocumentOfTheSettingsAndCloses) {
    Form2& f = open(linkCases(), 5);
    click(1);
    f.Text1->setText("安全网址");
    // Has to follow the header edit. Toggling item 8 makes it current, so text put into Text1
    // afterwards would rename NUM instead of SECURE.
    f.List1->item(8)->setCheckState(Qt::Unchecked);
    f.Text2->setText("我的表");
    f.Text3->setText("2");
    // Taken before ok is pressed, so that the expected document is built from exactly what the
    // dialog held at that moment.
    const exporting::TableSettings settings = f.settings();
    EXPECT_EQ(settings.columns[1].header, u"安全网址");
    EXPECT_FALSE(settings.columns[8].selected);
    QTest::mouseClick(f.ok, Qt::LeftButton);
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.outputFile(), nullptr) << "the output file is closed with the dialog";
    EXPECT_TRUE(dialogs.prompts().empty());

    // A fresh recordset over the same table starts at the first record, whatever position the
    // export left rs in. Comparing with writeDocument checks that the dialog passes on its
    // settings and row count; the HTML itself is not judged here.
    Recordset again(table, u"t");
    exporting::OutputFile expected;
    expected.open((dir / "expected.html").string());
    exporting::writeDocument(settings, again, 5, expected);
    // Closed before the comparison so that the whole document is in the file when it is read.
    expected.close();
    EXPECT_EQ(output(), readFile(dir / "expected.html"));
    // Guards against two empty files comparing equal.
    EXPECT_NE(output().find("<caption>"), std::string::npos);
}

TEST_F(Settings, OkEdgeCases) {
    {
        Form2& f = open(named({u"A", u"B"}));  // nothing checked: an empty file, no message
        f.List1->item(0)->setCheckState(Qt::Unchecked);
        f.List1->item(1)->setCheckState(Qt::Unchecked);
        QTest::mouseClick(f.ok, Qt::LeftButton);
        EXPECT_FALSE(f.isVisible());
        EXPECT_TRUE(dialogs.prompts().empty());
        EXPECT_EQ(output(), "");
    }
    {
        // Removes the result of the block before, so that the empty folder below proves that this
        // export left nothing.
        fs::remove(dir / "out.html");
        Form2& f = open(named({u"A"}), 3);  // rows beyond the 32-bit range: the message, no file
        // 99999999999 is above 2147483647. Text3 accepts it, and the failure comes only when ok
        // needs the number.
        f.Text3->setText("99999999999");
        QTest::mouseClick(f.ok, Qt::LeftButton);
        EXPECT_FALSE(f.isVisible());
        EXPECT_EQ(dialogs.messages(), std::vector<std::u16string>{u"出现错误,请返回!"});
        EXPECT_TRUE(fs::is_empty(dir)) << "neither a half document nor a temporary file";
    }
    {
        // The message of the block before is still recorded and would make the check for no
        // prompts fail.
        dialogs.clear();
        Form2& f = open(named({u"A"}), 3);  // the close box: nothing written, the file discarded
        f.close();
        EXPECT_EQ(f.outputFile(), nullptr);
        EXPECT_TRUE(fs::is_empty(dir));
        EXPECT_TRUE(dialogs.prompts().empty());
    }
}

TEST_F(Settings, EachShowingStartsFromTheDefaults) {
    Form2& first = open(linkCases());
    // Needed before the edits: without a current item they would not reach a column, and the
    // second dialog would have nothing to differ from.
    click(0);
    first.Text1->setText("changed");
    // Turns the flag of URL from true to false, so finding it true in the second dialog shows that
    // Load worked it out again.
    first.option1->click();
    first.Text2->setText("other");
    first.close();

    // The first dialog took ownership of its output file, so the second one needs a file of its
    // own.
    auto out = std::make_unique<exporting::OutputFile>();
    out->open((dir / "second.html").string());
    Form2 second(rs, nn, std::move(out), dialogs);
    second.Form_Load();
    EXPECT_EQ(second.List1->item(0)->text(), "URL");
    EXPECT_TRUE(second.islink[0]);
    EXPECT_EQ(second.Text2->text(), "Morvela");
    EXPECT_TRUE(second.Text1->text().isEmpty());
    EXPECT_FALSE(second.option1->isChecked());
}

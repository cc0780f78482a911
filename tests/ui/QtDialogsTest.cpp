// SPDX-License-Identifier: MIT
// The Qt side of the dialog seam, driven as a user drives it: the boxes' captions,
// buttons and icons, the masked password entry, and the common dialog's FileName
// behaviour on OK and on Cancel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>

#include "ui/qt/QtDialogs.h"

using namespace morvela;
using ui::QtDialogs;

namespace {

// Runs fn on the next modal dialog of type T once it is shown.
template <typename T>
void whenShown(std::function<void(T&)> fn) {
    // The dialog calls block in an event loop of their own, so the reaction has to be arranged
    // before the call, and a timer is what still runs inside that loop. T has to match the box
    // that opens: the timer passes over any other type, and nothing would then close it.
    auto* timer = new QTimer;
    timer->setInterval(5);
    // fn is copied because whenShown returns long before it runs. What a test's lambda captures by
    // reference stays alive, since the dialog call blocks in the same scope.
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        auto* box = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        // Stopped before fn runs, so that events handled while the box closes cannot start fn a
        // second time.
        timer->stop();
        // The timer is still emitting its signal here, and deleting it directly would also destroy
        // the lambda that is running.
        timer->deleteLater();
        fn(*box);
    });
    timer->start();
}

// The text has to match exactly, with the "&" of the shortcut included, as in "是(&Y)". Gives null
// when no button has it.
QAbstractButton* buttonWithText(QWidget& box, const QString& text) {
    for (auto* b : box.findChildren<QAbstractButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

}  // namespace

TEST(QtDialogs, MessageBoxHasOkOnlyNoIconAndTheDefaultCaption) {
    QtDialogs dialogs;
    struct Case {
        std::u16string caption;
        QString shown;
    };
    // An empty caption is replaced by the default "Quenlix"; a given one is shown unchanged.
    for (const Case& c : {Case{{}, "Quenlix"}, Case{u"你好!", "你好!"}}) {
        bool seen = false;
        whenShown<QMessageBox>([&](QMessageBox& box) {
            // Proves that the checks in this lambda were reached, since a call that returned
            // without a box would otherwise pass.
            seen = true;
            EXPECT_EQ(box.windowTitle(), c.shown);
            EXPECT_EQ(box.icon(), QMessageBox::NoIcon);
            EXPECT_EQ(box.textFormat(), Qt::PlainText) << "names holding markup are shown as they are";
            EXPECT_EQ(box.text(), "<b>a</b>\n\nb");
            ASSERT_EQ(box.buttons().size(), 1);
            EXPECT_EQ(box.buttons()[0]->text(), "确定");
            // Ends the modal loop, which lets message() return.
            box.buttons()[0]->click();
        });
        dialogs.message(u"<b>a</b>\n\nb", c.caption);
        EXPECT_TRUE(seen);
    }
}

TEST(QtDialogs, BoxesAreWideEnoughForTheirWholeCaption) {
    QtDialogs dialogs;
    int width = 0, needed = 0;
    // The box is measured while it is on screen and then dismissed through its first button. Which
    // answer that gives does not matter, as the result is not used.
    const auto measure = [&](QMessageBox& box) {
        width = box.width();
        needed = QtDialogs::captionWidth(box.windowTitle(), box.font());
        box.buttons()[0]->click();
    };
    whenShown<QMessageBox>(measure);
    dialogs.message(u"没有记录");
    EXPECT_GE(width, needed);
    // Each whenShown serves one box, so it is armed again for the second.
    whenShown<QMessageBox>(measure);
    // The caption is much longer than the question, so a box sized by its text alone would be too
    // narrow.
    dialogs.question(u"是否?", u"一个很长的标题,比问题本身长得多的标题");
    EXPECT_GE(width, needed);
    // The room beside the caption: the window icon and the title bar's buttons.
    QFont bold = QApplication::font();
    // Measured in bold, the wider form of the font, so the caption still fits where the title bar
    // uses it.
    bold.setBold(true);
    EXPECT_GE(QtDialogs::captionWidth(QStringLiteral("Quenlix"), QApplication::font()),
              QFontMetrics(bold).horizontalAdvance(QStringLiteral("Quenlix")) + 100);
}

TEST(QtDialogs, QuestionMapsItsThreeButtons) {
    QtDialogs dialogs;
    struct Case {
        QString button;
        ui::Answer answer;
    };
    for (const Case& c :
         {Case{"是(&Y)", ui::Answer::Yes}, Case{"否(&N)", ui::Answer::No}, Case{"取消", ui::Answer::Cancel}}) {
        whenShown<QMessageBox>([&](QMessageBox& box) {
            EXPECT_EQ(box.windowTitle(), "Quenlix");
            EXPECT_EQ(box.buttons().size(), 3);
            EXPECT_EQ(box.icon(), QMessageBox::NoIcon);
            QAbstractButton* b = buttonWithText(box, c.button);
            ASSERT_NE(b, nullptr);
            b->click();
        });
        // The lambda has clicked by the time question() returns, so the value compared here is the
        // answer for that button.
        EXPECT_EQ(dialogs.question(u"替换?"), c.answer) << c.button.toStdString();
    }
}

TEST(QtDialogs, PasswordBoxMasksAndCancelGivesEmptyText) {
    QtDialogs dialogs;
    whenShown<QInputDialog>([](QInputDialog& box) {
        EXPECT_EQ(box.windowTitle(), "Quenlix");
        EXPECT_EQ(box.labelText(), "这个数据库已加密,请输入密码:");
        auto* edit = box.findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(edit->text().isEmpty());
        // Chinese characters and an inner space have to come back unchanged.
        edit->setText("密码 1");
        box.accept();
    });
    EXPECT_EQ(dialogs.passwordInput(u"这个数据库已加密,请输入密码:"), u"密码 1");

    whenShown<QInputDialog>([](QInputDialog& box) {
        // Text is entered before the cancel, so the empty result comes from cancelling and not
        // from an empty box.
        box.findChild<QLineEdit*>()->setText("typed");
        box.reject();
    });
    EXPECT_EQ(dialogs.passwordInput(u"p"), u"");
}

TEST(QtDialogs, OpenDialogSetsFileNameOnlyOnOk) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("morvela-qtdialogs-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A real file with a capital extension, so that a path returned in another letter case would
    // show up in the comparison.
    std::ofstream(dir / "Shop.DBF") << "x";
    QtDialogs dialogs;
    ui::CommonDialog comm1{u"*.mdb;*.dbf", u"*.mdb", u"打开数据库文件"};

    whenShown<QFileDialog>([&](QFileDialog& box) {
        EXPECT_EQ(box.windowTitle(), "打开数据库文件");
        EXPECT_EQ(box.acceptMode(), QFileDialog::AcceptOpen);
        // The pattern given as FileName is offered as the first filter, ahead of the one from the
        // filter text.
        EXPECT_EQ(box.nameFilters().first(), "*.mdb;*.dbf (*.mdb *.dbf)");
        box.reject();
    });
    dialogs.showOpen(comm1);
    EXPECT_EQ(comm1.FileName, u"*.mdb;*.dbf") << "Cancel leaves FileName as it was given";

    const QString chosen = QString::fromStdString((dir / "Shop.DBF").string());
    whenShown<QFileDialog>([&](QFileDialog& box) {
        // The folder is set first so that the file to be selected is in the listing.
        box.setDirectory(QString::fromStdString(dir.string()));
        box.selectFile(chosen);
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // cast changes only the access and QFileDialog's own version still runs.
        static_cast<QDialog&>(box).accept();
    });
    // The same comm1 is used again: after the cancel it still holds the pattern, so the full path
    // can only come from this OK.
    dialogs.showOpen(comm1);
    EXPECT_EQ(QString::fromStdU16String(comm1.FileName), chosen) << "the full path, in its own case";

    ui::CommonDialog save{u"", u"*.mdb", u"保存HTML文件"};
    whenShown<QFileDialog>([](QFileDialog& box) {
        EXPECT_EQ(box.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_TRUE(box.testOption(QFileDialog::DontConfirmOverwrite)) << "maketable asks itself";
        box.reject();
    });
    dialogs.showSave(save);
    EXPECT_EQ(save.FileName, u"");
    fs::remove_all(dir);
}

TEST(QtDialogs, FilterListOfTheCommonDialog) {
    struct Case {
        std::u16string fileName;
        std::u16string filter;
        QStringList expected;
    };
    // A FileName counts as a filter only when it is a pattern, so "a.html" adds none. A filter
    // text without "|" serves as its own label; with "|" labels and patterns alternate. The ";"
    // between patterns becomes a space inside the parentheses, and the entry for all files comes
    // last, even when nothing else is given.
    const Case cases[] = {
        {u"*.mdb;*.dbf", u"*.mdb", {"*.mdb;*.dbf (*.mdb *.dbf)", "*.mdb (*.mdb)", "所有文件 (*)"}},
        {u"", u"*.mdb", {"*.mdb (*.mdb)", "所有文件 (*)"}},
        {u"a.html", u"网页|*.htm;*.html|文本|*.txt", {"网页 (*.htm *.html)", "文本 (*.txt)", "所有文件 (*)"}},
        {u"", u"", {"所有文件 (*)"}},
        {u"*.mdb;*.accdb;*.dbf",
         u"*.mdb",
         {"*.mdb;*.accdb;*.dbf (*.mdb *.accdb *.dbf)", "*.mdb (*.mdb)", "所有文件 (*)"}},
        {u"", u"HTML 文件|*.html;*.htm", {"HTML 文件 (*.html *.htm)", "所有文件 (*)"}},
    };
    for (const auto& c : cases) EXPECT_EQ(QtDialogs::nameFilters(c.fileName, c.filter), c.expected);
}

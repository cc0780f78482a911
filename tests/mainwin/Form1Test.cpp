// SPDX-License-Identifier: MIT
// The main window's start-up state, layout, About message and closing.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "mainwin/AboutSettings.h"
#include "mainwin/DataControl.h"
#include "mainwin/RecordGrid.h"
#include "tests/mainwin/WindowFixture.h"
#include "ui/qt/Look.h"

using namespace morvela;
using namespace morvela::testing;
using ui::twips;

// Looks at the main window before a database is open, then at its About message and at what
// closing does to an open database. Controls are read directly, and positions are compared after
// conversion from twips. Dialogs are scripted, so the About text is taken from the recorded
// prompt, and the fake database's close counter shows how often closing reached it. Tests that
// depend on focus or on the real window size show the window and wait for it first.
TEST(Form1StartUp, SharedStateAndWhatTheUserSees) {
    Window w;
    auto& f = *w.form;
    EXPECT_EQ(f.nn, 0);
    EXPECT_EQ(f.errS, u"数据库损坏,或其他错误!");
    EXPECT_TRUE(f.Errstring.empty());
    EXPECT_FALSE(f.ws || f.db || f.tb || f.rs);
    EXPECT_EQ(f.windowTitle(), "Morvela");
    // The state can be read before show(), so the window is known to start maximized without being
    // displayed.
    EXPECT_TRUE(f.windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(f.Label2->text().isEmpty());
    EXPECT_EQ(f.List1->count(), 0);
    EXPECT_EQ(f.DBGrid1->model()->rowCount(), 0);
    EXPECT_EQ(f.DBGrid1->model()->columnCount(), 0);
    EXPECT_EQ(f.Data1->caption(), "         数据库控制");
    EXPECT_EQ(f.openf->text(), "打开数据库");
    EXPECT_EQ(f.make->text(), "生成HTML表格文件");
    EXPECT_EQ(f.helpc->text(), "关于");
    EXPECT_EQ(f.exitme->text(), "退出");
    EXPECT_EQ(f.Label1->text(), "请选择表");
    EXPECT_TRUE(w.dialogs.prompts().empty());

    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active, so the focus
    // check has to wait for this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    EXPECT_EQ(QApplication::focusWidget(), f.openf);
    // The focus order: openf, List1, DBGrid1, make, helpc, exitme.
    std::vector<QWidget*> order;
    QWidget* at = f.openf;
    // The focus chain also holds widgets that Tab passes over, such as labels and inner parts of
    // the list and the grid. The inner loop skips those without Tab focus or hidden, and the step
    // at the end of each round keeps the same control from being found twice.
    for (int i = 0; i < 6; ++i, at = at->nextInFocusChain()) {
        while (!(at->focusPolicy() & Qt::TabFocus) || !at->isVisibleTo(&f)) at = at->nextInFocusChain();
        order.push_back(at);
    }
    EXPECT_EQ(order, (std::vector<QWidget*>{f.openf, f.List1, f.DBGrid1, f.make, f.helpc, f.exitme}));
}

TEST(Form1StartUp, ControlsSitAtTheirTwipPositions) {
    Window w;
    auto& f = *w.form;
    struct Case {
        QWidget* control;
        // In twips, 15 to the pixel here: openf at 6240, 240 sits at pixel 416, 16.
        int left, top, width, height;
    };
    const Case cases[] = {
        {f.openf, 6240, 240, 1212, 372},   {f.List1, 7800, 1320, 1452, 2928}, {f.Label1, 8040, 720, 972, 372},
        {f.DBGrid1, 120, 720, 6612, 4932}, {f.Label2, 240, 360, 1812, 252},   {f.make, 3240, 240, 2172, 372},
        {f.helpc, 7800, 240, 1092, 372},   {f.exitme, 7680, 5520, 1212, 372}, {f.Data1, 1440, 6000, 3792, 504},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.control->geometry(), QRect(twips(c.left), twips(c.top), twips(c.width), twips(c.height)))
            << c.control->metaObject()->className();
    // 96 dpi on the offscreen screen: 15 twips to the pixel.
    EXPECT_EQ(twips(1440), 96);

    // The window starts maximized, so its own size can be measured only after it is restored.
    f.showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    EXPECT_EQ(f.size(), QSize(twips(4656), twips(4068)));
    // The restored window is about 310 pixels wide (4656 / 15), yet openf stays at 416, beyond its
    // right edge: the layout does not adapt to the window.
    EXPECT_EQ(f.openf->geometry().topLeft(), QPoint(twips(6240), twips(240))) << "controls do not move";
}

TEST(Form1StartUp, FontsAndColours) {
    Window w;
    auto& f = *w.form;
    // QFont::family() returns the name asked for, whether or not such a font exists; the face
    // really used is checked through QFontInfo below.
    EXPECT_EQ(f.Label1->font().family(), "宋体");
    EXPECT_DOUBLE_EQ(f.Label1->font().pointSizeF(), 12);
    EXPECT_EQ(f.Label1->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(f.DBGrid1->font().family(), "宋体");
    EXPECT_DOUBLE_EQ(f.DBGrid1->font().pointSizeF(), 9);
    // "宋体" is not installed under that name: it resolves to a face that has the
    // Chinese characters (AR PL UMing where fonts-arphic-uming is installed).
    const QFontInfo resolved(ui::songFont(12));
    EXPECT_NE(resolved.family(), "宋体");
    // U+8868 is the last character of Label1's caption, so a face without it could not show that
    // label properly.
    EXPECT_TRUE(QFontMetrics(ui::songFont(12)).inFont(QChar(0x8868))) << resolved.family().toStdString();
}

TEST(Form1About, MessageTextAndCaption) {
    Window w;
    w.form->helpc->click();
    ASSERT_EQ(w.dialogs.prompts().size(), 1u);
    const auto& p = w.dialogs.prompts()[0];
    EXPECT_EQ(p.kind, ui::ScriptedDialogs::Kind::Message);
    EXPECT_EQ(p.caption, u"你好!");
    EXPECT_EQ(p.text,
              u"本程序用于将ACCESS数据库.XBASE数据库转换为HTML表格!\n\n欢迎您给我来信或访问我的主页:\n\n"
              u"Email to : " +
                  mainwin::kContactEmail + u"\n\nHomepage: " + mainwin::kHomepage + u"\n\n           Morvela 开发组");
    // The text above is compared with the constants themselves and would match whatever they held,
    // so their content is checked separately.
    EXPECT_NE(mainwin::kContactEmail.find(u"example.org"), std::u16string::npos);
    EXPECT_NE(mainwin::kHomepage.find(u"example.org"), std::u16string::npos);
}

TEST(Form1Closing, ClosesTheOpenDatabaseFirst) {
    {
        Window w;  // nothing open: closing closes nothing
        w.form->show();
        EXPECT_TRUE(w.form->close());
        EXPECT_TRUE(w.dialogs.prompts().empty());
    }
    Window w;
    w.opener.source->add(u"T", numberedTable(3));
    w.open(u"/data/a.mdb");
    ASSERT_TRUE(w.form->db);
    w.form->show();
    // Leaves through the exit button, while the block above and the second window below call
    // close() directly.
    w.form->exitme->click();
    EXPECT_FALSE(w.form->isVisible());
    EXPECT_FALSE(w.form->db);
    EXPECT_EQ(w.opener.source->closes, 1);

    // After a failed open the database open before it is the one closed.
    Window v;
    v.open(u"/data/a.mdb");
    auto first = v.form->db;
    // The opener now throws before it creates a Database, so the form gets nothing to put in place
    // of the first one.
    v.opener.failWith = err::Corrupt;
    v.open(u"/data/b.mdb");
    EXPECT_EQ(v.form->db, first);
    v.form->close();
    // Both opens use the same source, so a count of 1 covers the failed open as well as the
    // closing of the window.
    EXPECT_EQ(v.opener.source->closes, 1);
}

// SPDX-License-Identifier: MIT
// The whole export from a click on make to the file on disk: the guards, the question
// above 1000 records, the save dialog, Form2 shown modally, ok writing the document,
// the close box and Cancel under the progress dialog leaving the old file as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>

#include "export/HtmlWriter.h"
#include "export/dialog/Form2.h"
#include "tests/common/Fixtures.h"
#include "tests/mainwin/WindowFixture.h"

using namespace morvela;
using namespace morvela::testing;
using exporting::Form2;
namespace fs = std::filesystem;

namespace {

// Clicks make on a scripted main window and checks the prompts, the file names and the bytes that
// end up in a temporary folder of the test's own. The click does not return while Form2 is open,
// so a test first arms whenForm2Shows, whose timer then works the dialog from inside its modal
// loop. Answers for the other dialogs are queued beforehand, and the prompts shown are recorded.
// The expected bytes come from documentOf, which runs the writer directly on the same settings.
class ExportCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep parallel runs and neighbouring tests
        // apart.
        dir =
            fs::temp_directory_path() / ("morvela-export-" + std::to_string(::getpid()) + "-" +
                                         std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted run may have left; the tests count the entries of this
        // folder, so it must start empty.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs fn on Form2 once it is shown modally, inside its event loop.
    void whenForm2Shows(Window& w, std::function<void(Form2&)> fn) {
        // Owned by the main window, so a timer that never meets a Form2 goes away with that
        // window.
        auto* timer = new QTimer(w.form.get());
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, fn, this] {
            // The cast gives null both when nothing is modal and when another kind of dialog is,
            // and the timer then simply tries again 5 ms later.
            auto* form2 = qobject_cast<Form2*>(QApplication::activeModalWidget());
            if (!form2) return;
            // Stopped before fn runs: fn may process events itself, as the writing under the
            // progress dialog does, and a further tick would call it a second time.
            timer->stop();
            // Deleted later because this code runs inside the timer's own signal; deleting it at
            // once would destroy the lambda being executed.
            timer->deleteLater();
            // Lets a test prove that fn ran. Without it, expectations inside fn would be skipped
            // unnoticed if Form2 never came up.
            shown = true;
            fn(*form2);
        });
        timer->start();
    }
    std::u16string path(const std::string& name) const { return u16((dir / name).string()); }

    fs::path dir;
    bool shown = false;
};

// The document the writer makes of these settings, for comparing byte by byte.
std::string documentOf(const exporting::TableSettings& settings, const std::shared_ptr<FakeTable>& table, int32_t nn,
                       const fs::path& file) {
    // A recordset of its own, so the position the window's recordset was left at has no influence
    // on the expected document.
    Recordset rs(table, u"t");
    exporting::OutputFile out;
    out.open(file.string());
    exporting::writeDocument(settings, rs, nn, out);
    // Closed before reading, so that the whole document is in place under its name.
    out.close();
    return readFile(file);
}

}  // namespace

TEST_F(ExportCommand, FromMakeToTheFileOnDisk) {
    Window w;
    auto t = numberedTable(3);
    w.opener.source->add(u"T", t);
    w.open(u"/d/a.mdb");
    w.choose("T");
    // Empties the record of prompts, so the count below covers the export alone.
    w.dialogs.clear();
    w.dialogs.chooseFile(path("Report"));
    exporting::TableSettings seen;
    whenForm2Shows(w, [&](Form2& f) {
        EXPECT_EQ(f.windowTitle(), "表格设置");
        EXPECT_TRUE(f.isModal());
        // Copied before the click on ok, since the dialog ends with that click and the settings
        // are needed afterwards.
        seen = f.settings();
        QTest::mouseClick(f.ok, Qt::LeftButton);
    });
    w.form->make->click();
    ASSERT_TRUE(shown);
    ASSERT_EQ(w.dialogs.prompts().size(), 1u) << "no question for 3 records, no message after";
    EXPECT_EQ(w.dialogs.prompts()[0].text, u"保存HTML文件");
    EXPECT_EQ(w.dialogs.prompts()[0].caption, u"HTML 文件|*.html;*.htm") << "web pages are listed, not databases";
    // Nothing called Report exists yet, so the name is put in lower case and given .html: Report
    // becomes report.html. The folder part keeps its capitals, or the file would not be found in
    // dir.
    const fs::path out = dir / "report.html";
    ASSERT_TRUE(fs::exists(out));
    const std::string doc = readFile(out);
    EXPECT_EQ(doc, documentOf(seen, t, 3, dir / "expected.html"));
    // rfind with position 0 can match only at the very start, so a result of 0 means the document
    // begins with this text.
    EXPECT_EQ(doc.rfind("<html>\r\n<head>\r\n<title>Morvela</title>\r\n", 0), 0u);
    EXPECT_EQ(w.form->rs->Eof(), true) << "the writer leaves the recordset at its end";

    // An existing file: No leaves it untouched and shows no dialog.
    shown = false;
    w.dialogs.clear();
    w.dialogs.chooseFile(path("report.html"));
    w.dialogs.answerQuestion(ui::Answer::No);
    w.form->make->click();
    EXPECT_FALSE(shown);
    EXPECT_EQ(w.dialogs.prompts().back().text, u"存在" + path("report.html") + u"文件,是否复盖");
    EXPECT_EQ(readFile(out), doc);
}

TEST_F(ExportCommand, AFilePickedWithCapitalsIsTheOneReplaced) {
    Window w;
    w.opener.source->add(u"T", numberedTable(3));
    w.open(u"/d/a.mdb");
    w.choose("T");
    // Two ways to meet an existing file: Old.HTML is picked by its exact name, Page only matches
    // Page.html once the extension is added.
    for (const std::string picked : {"Old.HTML", "Page"}) {
        const std::string existing = picked == "Page" ? "Page.html" : picked;
        // The unnamed stream closes at the end of this statement, so the old content is on disk
        // before the export starts.
        std::ofstream(dir / existing, std::ios::binary) << "old page";
        // Reset in each round; otherwise the true left by the first file would satisfy the check
        // for the second.
        shown = false;
        w.dialogs.clear();
        w.dialogs.chooseFile(path(picked));
        w.dialogs.answerQuestion(ui::Answer::Yes);
        whenForm2Shows(w, [](Form2& f) { QTest::mouseClick(f.ok, Qt::LeftButton); });
        w.form->make->click();
        ASSERT_TRUE(shown) << picked;
        ASSERT_EQ(w.dialogs.prompts().size(), 2u) << picked;
        EXPECT_EQ(w.dialogs.prompts()[1].text, u"存在" + path(existing) + u"文件,是否复盖");
        EXPECT_EQ(readFile(dir / existing).rfind("<html>", 0), 0u) << existing << " is replaced";
    }
    // Writing to old.html or page.html instead would raise the count above 2 on a file system that
    // tells capitals apart.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
        << "no lower-case twin beside either file";
}

TEST_F(ExportCommand, CloseBoxLeavesTheOldPageOrNoFile) {
    // The folder is not emptied between rounds, so the round without an old page comes first and
    // has to leave nothing behind for the count in the second.
    for (const bool hadOld : {false, true}) {
        SCOPED_TRACE(hadOld ? "over an old page" : "a new name");
        Window w;
        w.opener.source->add(u"T", numberedTable(3));
        w.open(u"/d/a.mdb");
        w.choose("T");
        if (hadOld) {
            std::ofstream(dir / "x.htm", std::ios::binary) << "old page";
            w.dialogs.answerQuestion(ui::Answer::Yes);
        }
        w.dialogs.chooseFile(path("x.htm"));
        shown = false;
        whenForm2Shows(w, [](Form2& f) {
            // The output is already open when Form2 appears, so the close box has to abandon an
            // open file and not merely skip creating one.
            EXPECT_TRUE(f.outputFile() && f.outputFile()->isOpen());
            f.close();
        });
        w.form->make->click();
        ASSERT_TRUE(shown);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(w.dialogs.messages().empty());
        const auto entries = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
        if (hadOld) {
            EXPECT_EQ(readFile(dir / "x.htm"), "old page");
            EXPECT_EQ(entries, 1) << "no temporary file left";
        } else {
            EXPECT_EQ(entries, 0) << "no file at all";
        }
    }
}

TEST_F(ExportCommand, GuardsAndTheQuestionAbove1000) {
    {
        Window w;  // no table chosen: nothing at all
        w.form->make->click();
        EXPECT_TRUE(w.dialogs.prompts().empty());
    }
    struct Case {
        int64_t records;
        bool asks;
    };
    // The two sides of the limit: 1000 records go straight to the save dialog, 1001 bring the
    // question first.
    for (const Case c : {Case{1000, false}, Case{1001, true}}) {
        Window w;
        w.opener.source->add(u"T", numberedTable(c.records));
        w.open(u"/d/a.mdb");
        w.choose("T");
        w.dialogs.clear();
        // Each case is stopped at its first prompt, by Cancel or by picking no file, so exactly
        // one prompt is recorded and Form2 never opens.
        if (c.asks)
            w.dialogs.answerQuestion(ui::Answer::Cancel);
        else
            w.dialogs.cancelFile();
        w.form->make->click();
        ASSERT_EQ(w.dialogs.prompts().size(), 1u);
        if (c.asks) {
            EXPECT_EQ(w.dialogs.prompts()[0].kind, ui::ScriptedDialogs::Kind::Question);
            EXPECT_EQ(w.dialogs.prompts()[0].text, u"共有1001条记录,您确信要生成HTML文件");
        } else {
            EXPECT_EQ(w.dialogs.prompts()[0].kind, ui::ScriptedDialogs::Kind::Save);
        }
    }
}

TEST_F(ExportCommand, CancelUnderTheProgressDialogLeavesTheOldPage) {
    Window w;
    // Enough rows for the progress dialog to come up during the writing; the cells are computed on
    // demand, so the table itself takes no room.
    w.opener.source->add(u"Big", numberedTable(30000));
    w.open(u"/d/a.mdb");
    w.choose("Big");
    std::ofstream(dir / "big.html", std::ios::binary) << "old page";
    // The questions take their answers in the order queued: first the one about the number of
    // records, then, after the save dialog, the one about replacing the file.
    w.dialogs.answerQuestion(ui::Answer::Yes);  // above 1000 records
    w.dialogs.chooseFile(path("big.html"));
    w.dialogs.answerQuestion(ui::Answer::Yes);  // replace it
    bool progressSeen = false;
    whenForm2Shows(w, [&](Form2& f) {
        // A second timer is needed because the click on ok does not return until the writing is
        // over. It is started before the click and fires whenever the writer lets events through.
        auto* timer = new QTimer(&f);
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, timer, [&f, timer, &progressSeen] {
            auto* progress = f.findChild<QProgressDialog*>();
            // The dialog may exist before it is visible, so both are checked and the timer keeps
            // trying.
            if (!progress || !progress->isVisible()) return;
            progressSeen = true;
            timer->stop();
            progress->cancel();
        });
        timer->start();
        QTest::mouseClick(f.ok, Qt::LeftButton);
    });
    w.form->make->click();
    ASSERT_TRUE(shown);
    // Shows that the old page survived because of the cancel, not because the writing never got
    // that far.
    EXPECT_TRUE(progressSeen);
    EXPECT_EQ(readFile(dir / "big.html"), "old page") << "no half page replaces it";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file left";
    EXPECT_EQ(w.dialogs.messages().size(), 0u);
}

TEST_F(ExportCommand, FoxProFixtureEndToEnd) {
    MORVELA_REQUIRE_SHARED();
    Window w;
    w.useRealEngine();
    w.open(u16((fixturesDir() / "dbf" / "generated" / "people.dbf").string()));
    w.choose("people");
    ASSERT_EQ(w.form->nn, 8);
    // An extension of .HTM is kept as .htm, not changed to .html, and the name is put in lower
    // case: People.HTM is written as people.htm.
    w.dialogs.chooseFile(path("People.HTM"));
    whenForm2Shows(w, [](Form2& f) { QTest::mouseClick(f.ok, Qt::LeftButton); });
    w.form->make->click();
    ASSERT_TRUE(shown);
    const std::string doc = readFile(dir / "people.htm");
    // "<p> 共有8条记录!!!" in code page 936: the count of live records.
    EXPECT_NE(doc.find("\r\n<p> \xB9\xB2\xD3\xD0"
                       "8\xCC\xF5\xBC\xC7\xC2\xBC!!!\r\n"),
              std::string::npos);
    EXPECT_NE(doc.find("<th>XingMing</th>\r\n"), std::string::npos);
    // Each closing tag has 7 characters and a line end of 2, so the two lines make up the last 18
    // bytes.
    EXPECT_EQ(doc.substr(doc.size() - 18), "</body>\r\n</html>\r\n");
    EXPECT_TRUE(w.dialogs.messages().empty());
}

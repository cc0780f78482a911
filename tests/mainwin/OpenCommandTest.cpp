// SPDX-License-Identifier: MIT
// The open command: the dialog, the name rules, the password prompt and its retry,
// and the table list with its "MSys" filter; on the fake engine and on the fixtures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QListWidget>
#include <filesystem>
#include <fstream>

#include "tests/common/Fixtures.h"
#include "tests/mainwin/WindowFixture.h"

using namespace morvela;
using namespace morvela::testing;
using Kind = ui::ScriptedDialogs::Kind;

// A chosen name ending in mdb or accdb, in either case, reaches the engine whole with ";pwd=". The
// other names are cut after their last slash, and the folder is opened as "FoxPro 2.6". So
// "/data/notes.txt" gives "/data/", and "plain.dbf", which has no slash, gives "./".
TEST(OpenCommand, DialogSettingsAndNameRules) {
    struct Case {
        std::u16string chosen;
        std::string name;
        std::string connect;
    };
    const Case cases[] = {
        {u"/Data/Shop/People.DBF", "/Data/Shop/", "FoxPro 2.6"},  // the folder, in its own case
        {u"/data/x.MDB", "/data/x.MDB", ";pwd="},                 // lower-cased for the test only
        {u"/data/xmdb", "/data/xmdb", ";pwd="},                   // "mdb" with no dot before it
        {u"/data/New.accdb", "/data/New.accdb", ";pwd="},
        {u"/data/notes.txt", "/data/", "FoxPro 2.6"},
        {u"/数据/表.dbf", "/数据/", "FoxPro 2.6"},
        {u"plain.dbf", "./", "FoxPro 2.6"},
    };
    // The opener and the dialogs record across opens, so each case needs its own window for the
    // single call and prompt 0 to be its own.
    for (const auto& c : cases) {
        Window w;
        w.open(c.chosen);
        ASSERT_EQ(w.opener.calls.size(), 1u);
        EXPECT_EQ(w.opener.calls[0].first, c.name);
        EXPECT_EQ(w.opener.calls[0].second, c.connect);
        EXPECT_TRUE(w.form->ws && w.form->db);
        EXPECT_TRUE(w.messages().empty());
        const auto& p = w.dialogs.prompts().at(0);
        EXPECT_EQ(p.kind, Kind::Open);
        EXPECT_EQ(p.text, u"打开数据库文件");
        EXPECT_EQ(p.caption, u"*.mdb");
        EXPECT_EQ(p.fileName, u"*.mdb;*.accdb;*.dbf");
        // The first password prompt is in Errstring even after an open that succeeded on its only
        // call.
        EXPECT_EQ(w.form->Errstring, u"这个数据库已加密,请输入密码:");
    }
}

TEST(OpenCommand, CancelChangesNothing) {
    Window w;
    w.opener.source->add(u"A", numberedTable(1));
    w.open(u"/d/a.mdb");
    const auto db = w.form->db;
    const auto ws = w.form->ws;
    // The answer is queued before the click because the command asks its dialog while openf_Click
    // runs.
    w.dialogs.cancelFile();
    w.form->openf_Click();
    EXPECT_EQ(w.form->db, db);
    EXPECT_EQ(w.form->ws, ws);
    EXPECT_EQ(w.tables(), QStringList{"A"});
    // The one call is that of the first open, so the cancelled command did not reach the engine.
    EXPECT_EQ(w.opener.calls.size(), 1u);
    EXPECT_TRUE(w.messages().empty());
}

TEST(OpenCommand, FailureKeepsThePreviousDatabaseWithAnEmptyList) {
    Window w;
    w.opener.source->add(u"A", numberedTable(1));
    w.open(u"/d/a.mdb");
    const auto db = w.form->db;
    // Set only after a.mdb has opened, so that there is a database and a filled list for the
    // failing open to act on.
    w.opener.failWith = err::UnrecognizedFormat;
    w.open(u"/d/broken.mdb");
    EXPECT_EQ(w.messages(), std::vector<std::u16string>{u"无法打开数据库,数据库文件可能已坏!"});
    EXPECT_EQ(w.dialogs.prompts().back().caption, u"Quenlix");
    EXPECT_EQ(w.form->db, db);
    // The list held "A" before. It is emptied although db still refers to the first database, so
    // the two do not match after a failure.
    EXPECT_EQ(w.form->List1->count(), 0);
}

TEST(OpenCommand, PasswordPromptRepeatsUntilItFits) {
    Window w;
    // The password contains a semicolon, which is also the separator in connect strings. The last
    // call must carry it unchanged after ";pwd=".
    w.opener.password = "s3cret;x";
    w.opener.source->add(u"Orders", numberedTable(2));
    // Answers are used in the order queued, one for each prompt: two wrong ones lead to two retry
    // prompts, and the third ends the loop.
    w.dialogs.answerPassword(u"wrong");
    w.dialogs.answerPassword(u"also wrong");
    w.dialogs.answerPassword(u"s3cret;x");
    w.open(u"/d/locked.mdb");

    std::vector<std::u16string> prompts;
    for (const auto& p : w.dialogs.prompts()) {
        // The file dialog's own prompt is recorded in the same list and has to be left out.
        if (p.kind != Kind::Password) continue;
        prompts.push_back(p.text);
        EXPECT_EQ(p.caption, u"Quenlix");
    }
    EXPECT_EQ(prompts,
              (std::vector<std::u16string>{u"这个数据库已加密,请输入密码:", u"密码错误,请重新输入!(按取消键退出)",
                                           u"密码错误,请重新输入!(按取消键退出)"}));
    EXPECT_TRUE(w.messages().empty());
    ASSERT_TRUE(w.form->db);
    EXPECT_EQ(w.tables(), QStringList{"Orders"});
    EXPECT_EQ(w.opener.calls.back(), (std::pair<std::string, std::string>{"/d/locked.mdb", ";pwd=s3cret;x"}));

    // The next open command starts again from the first prompt.
    w.dialogs.cancelPassword();
    // The opener still requires the password, and the one accepted before is not reused, so the
    // user is asked again with the first text, not the retry text.
    w.open(u"/d/locked.mdb");
    EXPECT_EQ(w.dialogs.prompts().back().text, u"这个数据库已加密,请输入密码:");
}

TEST(OpenCommand, PasswordCancelOrOtherErrorEndsTheCommand) {
    {
        Window w;  // Cancel: no message, the list empty, db as before
        w.open(u"/d/plain.mdb");
        const auto before = w.form->db;
        // Set after plain.mdb has opened without a password, so that there is an earlier database
        // to compare with.
        w.opener.password = "pw";
        w.dialogs.cancelPassword();
        w.open(u"/d/locked.mdb");
        EXPECT_TRUE(w.messages().empty());
        EXPECT_EQ(w.form->db, before);
        EXPECT_EQ(w.form->List1->count(), 0);
        // Shows that the queued cancel was consumed. Without this check the test could pass with
        // no password prompt at all.
        EXPECT_TRUE(w.dialogs.scriptUsedUp());
    }
    Window w;  // another error while retrying
    w.opener.password = "pw";
    w.opener.failOnCall = 1;
    // This answer is the right password, so what ends the command is the other error, which has a
    // message of its own, unlike that of a first try that fails.
    w.dialogs.answerPassword(u"pw");
    w.open(u"/d/locked.mdb");
    EXPECT_EQ(w.messages(), std::vector<std::u16string>{u"无法打数据库!!"});
    // Nothing was opened in this window before, so there is no earlier database to keep.
    EXPECT_FALSE(w.form->db);
}

TEST(Listdb, ListsUserTablesInEngineOrderAndTrapsErrors) {
    Window w;
    // The filter is case-sensitive and drops names that begin with "MSys", "MSys" itself included.
    // "msysconf" stays for its lower case and "MSy" for being too short. The names are added out
    // of order, so the expected list also shows the sorting, which ignores case.
    for (const char16_t* name : {u"MSysObjects", u"msysconf", u"MSy", u"Orders", u"MSysACEs", u"表3", u"MSys"})
        w.opener.source->add(name, numberedTable(1));
    w.open(u"/d/a.mdb");
    EXPECT_EQ(w.tables(), (QStringList{"MSy", "msysconf", "Orders", "表3"}));
    EXPECT_TRUE(w.messages().empty());

    Window empty;  // no user tables: an empty list and no message
    empty.opener.source->add(u"MSysObjects", numberedTable(1));
    empty.open(u"/d/a.mdb");
    EXPECT_EQ(empty.form->List1->count(), 0);
    EXPECT_TRUE(empty.messages().empty());

    Window damaged;  // the catalogue fails: errS, with the new database kept
    damaged.opener.source->failNames = true;
    damaged.open(u"/d/a.mdb");
    EXPECT_EQ(damaged.messages(), std::vector<std::u16string>{u"数据库损坏,或其他错误!"});
    // The open itself succeeded and only the listing failed, so db is already the new database.
    EXPECT_TRUE(damaged.form->db);
}

// ---- the real readers on the shared fixtures ----

TEST(OpenCommandFixtures, FoxProFolderListsEveryTable) {
    MORVELA_REQUIRE_SHARED();
    const auto folder = fixturesDir() / "dbf" / "generated";
    Window w;
    w.useRealEngine();
    // Choosing one table opens its folder, so the tables beside links.dbf are expected too.
    w.open(u16((folder / "links.dbf").string()));
    // The streamed text is evaluated only when the assertion fails, so messages()[0] does not
    // index an empty list.
    ASSERT_TRUE(w.messages().empty()) << QString::fromStdU16String(w.messages()[0]).toStdString();
    QStringList expected;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".dbf") expected << QString::fromStdString(e.path().stem().string());
    // A directory iterator gives entries in no specified order, so the names are sorted, ignoring
    // case, before the comparison.
    std::sort(expected.begin(), expected.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    EXPECT_EQ(w.tables(), expected);
}

TEST(OpenCommandFixtures, AccessFileUnderAnotherNameOpensByItsHeader) {
    MORVELA_REQUIRE_SHARED();
    // Web sites named their databases .asa so that they could not be downloaded.
    Window w;
    w.useRealEngine();
    // By its extension alone this file would be opened as a folder of FoxPro tables. The Access
    // tables listed below show that its content decides.
    w.open(u16((fixturesDir() / "mdb" / "jet4-cn-cms-config.asa").string()));
    EXPECT_TRUE(w.messages().empty());
    EXPECT_EQ(w.tables(), (QStringList{"sys_admin", "sys_config", "sys_db", "sys_ebox", "sys_log", "sys_nav",
                                       "sys_nodownload", "sys_promotion"}));

    // Any other file still stands for its folder of tables.
    const auto dir = std::filesystem::temp_directory_path() / ("morvela-open-other-" + std::to_string(::getpid()));
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(fixturesDir() / "dbf" / "generated" / "numbers.dbf", dir / "numbers.dbf",
                               std::filesystem::copy_options::overwrite_existing);
    // The text starts with the words of a Jet header, but at byte 0, where a real file has them
    // after four other bytes. Finding the words is therefore not enough to make it an Access file.
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is opened.
    std::ofstream(dir / "notes.txt", std::ios::binary) << "Standard Jet DB, said the notes";
    Window other;
    other.useRealEngine();
    other.open(u16((dir / "notes.txt").string()));
    EXPECT_TRUE(other.messages().empty());
    EXPECT_EQ(other.tables(), QStringList{"numbers"});
    std::filesystem::remove_all(dir);
}

TEST(OpenCommandFixtures, UnreadableFileIsReported) {
    const auto dir = std::filesystem::temp_directory_path() / ("morvela-open-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto bad = dir / "bad.mdb";
    // The .mdb name has the file opened as a database in its own right, so its content must
    // produce the error message and not a listing of the folder.
    std::ofstream(bad, std::ios::binary) << std::string(5000, '\x5a');
    Window w;
    w.useRealEngine();
    w.open(u16(bad.string()));
    EXPECT_EQ(w.messages(), std::vector<std::u16string>{u"无法打开数据库,数据库文件可能已坏!"});
    EXPECT_FALSE(w.form->db);
    EXPECT_EQ(readFile(bad), std::string(5000, '\x5a')) << "the file is left as it was";
    std::filesystem::remove_all(dir);
}

TEST(OpenCommandFixtures, AccessPasswordFixtures) {
    MORVELA_REQUIRE_SHARED();
    struct Case {
        const char* file;
        std::u16string password;
        QString table;
    };
    const Case cases[] = {{"jet4-password.mdb", u"password", "Table1"},
                          {"jet4-cn-password.mdb", u"15615252266", "login"}};
    for (const auto& c : cases) {
        Window w;
        w.useRealEngine();
        // A wrong answer first makes the real reader reject a password, so both the first prompt
        // and the retry prompt appear before the right one opens the file.
        w.dialogs.answerPassword(u"not it");
        w.dialogs.answerPassword(c.password);
        w.open(u16((fixturesDir() / "mdb" / c.file).string()));
        ASSERT_TRUE(w.messages().empty()) << c.file;
        std::vector<std::u16string> prompts;
        for (const auto& p : w.dialogs.prompts())
            if (p.kind == Kind::Password) prompts.push_back(p.text);
        EXPECT_EQ(prompts,
                  (std::vector<std::u16string>{u"这个数据库已加密,请输入密码:", u"密码错误,请重新输入!(按取消键退出)"}))
            << c.file;
        EXPECT_TRUE(w.tables().contains(c.table)) << c.file << " " << w.tables().join(",").toStdString();
    }
}

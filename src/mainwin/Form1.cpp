// SPDX-License-Identifier: MIT
#include "mainwin/Form1.h"

#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <exception>

#include "data/text/Utf.h"
#include "export/dialog/ExportCommand.h"
#include "mainwin/AboutSettings.h"
#include "mainwin/DataControl.h"
#include "mainwin/RecordGrid.h"
#include "ui/qt/Look.h"

namespace morvela::mainwin {

using ui::installFontSubstitutions;
using ui::placeTwips;
using ui::setTextColor;
using ui::songFont;
using ui::twips;

namespace {

// Takes the user from a chosen file to a table on screen and on to its export. openf_Click() puts
// the opened database in db, by way of Opendb() when a password is needed, and Listdb() fills
// List1 from it. Choosing an entry runs List1_Click(), which sets rs and nn and hands rs to Data1,
// whose signals drive DBGrid1. make_Click() passes the same rs and nn to the export. Two flags,
// listFilling_ and pressChangedSelection_, keep list signals from running a choice while the list
// is refilled or twice for one click.
QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }

// Paths are UTF-8 on the file system.
std::string pathBytes(const std::u16string& s) { return text::toUtf8(s); }

QPushButton* button(QWidget* parent, const QString& caption) {
    auto* b = new QPushButton(caption, parent);
    b->setAutoDefault(false);
    return b;
}

QLabel* label(QWidget* parent, const QString& caption) {
    auto* l = new QLabel(caption, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFocusPolicy(Qt::NoFocus);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

}  // namespace

std::u16string aboutText() {
    // The neighbouring literals join at compile time, so every + has a std::u16string on one side.
    return u"本程序用于将ACCESS数据库.XBASE数据库转换为HTML表格!"
           u"\n\n"
           u"欢迎您给我来信或访问我的主页:"
           u"\n\n"
           u"Email to : " +
           kContactEmail +
           u"\n\n"
           u"Homepage: " +
           kHomepage +
           u"\n\n"
           u"           " +
           kSignature;
}

bool opensAsAccess(const std::u16string& lowerName) {
    const auto endsWith = [&](std::u16string_view suffix) {
        // The length test comes first because the subtraction is unsigned: for "db" and the suffix
        // "mdb", 2 - 3 would wrap around.
        return lowerName.size() >= suffix.size() &&
               lowerName.compare(lowerName.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return endsWith(u"mdb") || endsWith(u".accdb");
}

std::u16string folderOf(const std::u16string& path) {
    const size_t slash = path.find_last_of(u'/');
    if (slash == std::u16string::npos) return u"./";
    // For "/home/u/stock.dbf" the last slash is at 7, so the first 8 characters, "/home/u/", are
    // returned.
    return path.substr(0, slash + 1);
}

Form1::Form1(ui::Dialogs& dialogs, QWidget* parent)
    : QWidget(parent),
      openf(button(this, QStringLiteral("打开数据库"))),
      List1(new QListWidget(this)),
      Label1(label(this, QStringLiteral("请选择表"))),
      DBGrid1(new RecordGrid(dialogs, this)),
      Label2(label(this, QString())),
      make(button(this, QStringLiteral("生成HTML表格文件"))),
      helpc(button(this, QStringLiteral("关于"))),
      exitme(button(this, QStringLiteral("退出"))),
      Data1(new DataControl(dialogs, this)),
      dialogs_(dialogs) {
    installFontSubstitutions();
    // openf_Click() and Opendb() both open through this member, so replacing it redirects the
    // first attempt and the password attempts alike.
    openDatabase = [](Workspace& w, const std::string& name, const std::string& connect) {
        return w.OpenDatabase(name, false, false, connect);
    };
    layOut();
    Form_Load();
}

Form1::~Form1() = default;

void Form1::layOut() {
    setWindowTitle(QStringLiteral("Morvela"));
    setWindowFlags(Qt::Window);

    placeTwips(openf, 6240, 240, 1212, 372);
    placeTwips(List1, 7800, 1320, 1452, 2928);
    List1->setSelectionMode(QAbstractItemView::SingleSelection);
    List1->setSortingEnabled(false);
    placeTwips(Label1, 8040, 720, 972, 372);
    Label1->setFont(songFont(12));
    setTextColor(Label1, QColor(255, 0, 0));
    placeTwips(DBGrid1, 120, 720, 6612, 4932);
    placeTwips(Label2, 240, 360, 1812, 252);
    placeTwips(make, 3240, 240, 2172, 372);
    placeTwips(helpc, 7800, 240, 1092, 372);
    placeTwips(exitme, 7680, 5520, 1212, 372);
    placeTwips(Data1, 1440, 6000, 3792, 504);
    Data1->setCaption(QStringLiteral("         数据库控制"));
    // Binding also shows Data1 at once; with no recordset yet, the grid starts with zero rows and
    // columns.
    DBGrid1->setDataSource(Data1);

    // Each call puts its second control right after its first, so the calls must follow the chain
    // from openf to exitme.
    setTabOrder(openf, List1);
    setTabOrder(List1, DBGrid1);
    setTabOrder(DBGrid1, make);
    setTabOrder(make, helpc);
    setTabOrder(helpc, exitme);
    openf->setFocus();

    connect(openf, &QPushButton::clicked, this, &Form1::openf_Click);
    connect(make, &QPushButton::clicked, this, &Form1::make_Click);
    connect(helpc, &QPushButton::clicked, this, &Form1::helpc_Click);
    connect(exitme, &QPushButton::clicked, this, &Form1::exitme_Click);
    // The selection signal covers keyboard and mouse changes, but is silent when the chosen entry
    // is clicked again; itemClicked is there for that case.
    connect(List1, &QListWidget::itemSelectionChanged, this, &Form1::List1_SelectionChanged);
    connect(List1, &QListWidget::itemClicked, this, &Form1::List1_ItemClicked);
    // Mouse presses on a list arrive at its viewport, so the filter has to sit there and not on
    // List1 itself.
    List1->viewport()->installEventFilter(this);

    // The client area when the window is restored; the controls keep their places.
    resize(twips(4656), twips(4068));
}

void Form1::Form_Load() {
    nn = 0;
    setWindowState(windowState() | Qt::WindowMaximized);
    // The text Listdb() and List1_Click() show for their failures.
    errS = kDamagedText;
}

// ---- the open command ----

void Form1::openf_Click() {
    // Declared outside the try because the password branch in the handler passes it on to
    // Opendb().
    std::u16string chosen;
    try {
        // Opendb() may have left the retry text here, so each open command starts again from the
        // first prompt.
        Errstring = kPasswordPrompt;
        // The pattern doubles as the mark of a cancelled dialog: if FileName comes back unchanged,
        // nothing was chosen. The comparison below uses the lower-cased name, so kOpenPattern must
        // itself stay in lower case.
        comm1.FileName = kOpenPattern;
        comm1.Filter = u"*.mdb";
        comm1.DialogTitle = u"打开数据库文件";
        dialogs_.showOpen(comm1);
        chosen = comm1.FileName;
        const std::u16string filen = qs(chosen).toLower().toStdU16String();
        const std::u16string folder = folderOf(chosen);
        if (filen == kOpenPattern) return;  // the dialog was cancelled
        // Clearing the list can change its selection; the flag makes List1_SelectionChanged()
        // ignore that, so no table is opened from it.
        listFilling_ = true;
        List1->clear();
        listFilling_ = false;
        ws = DBEngine::Workspaces(0);
        // A renamed Access file opens as one too; any other name opens its folder.
        if (opensAsAccess(filen) || looksLikeAccessFile(pathBytes(chosen)))
            db = openDatabase(*ws, pathBytes(chosen), ";pwd=");
        else
            db = openDatabase(*ws, pathBytes(folder), "FoxPro 2.6");
        Listdb();
    } catch (const EngineError& e) {
        listFilling_ = false;
        // The first attempt is made without asking the user; this error number is what brings up
        // the password prompt.
        if (e.number() == err::NotValidPassword) {
            Opendb(chosen);
            return;
        }
        dialogs_.message(kCannotOpen);
    } catch (const std::exception&) {
        listFilling_ = false;
        dialogs_.message(kCannotOpen);
    }
}

// Asks until the file opens, the answer is empty or an error other than a wrong password occurs.
// An empty answer ends the command without a message.
void Form1::Opendb(const std::u16string& filen) {
    if (!ws) ws = DBEngine::Workspaces(0);
    for (;;) {
        try {
            std::u16string answer = dialogs_.passwordInput(Errstring);
            if (answer.empty()) return;
            std::string connect = ";pwd=" + text::toUtf8(answer);
            answer.assign(answer.size(), u'\0');
            auto opened = openDatabase(*ws, pathBytes(filen), connect);
            connect.assign(connect.size(), '\0');
            // db is replaced only once the open has succeeded, so a wrong password leaves the
            // previous database in place.
            db = std::move(opened);
            Listdb();
            return;
        } catch (const EngineError& e) {
            if (e.number() == err::NotValidPassword) {
                // Changes the prompt for the next round: the first box shows kPasswordPrompt,
                // those after a wrong password show kPasswordRetry.
                Errstring = kPasswordRetry;
                continue;
            }
            dialogs_.message(kCannotOpenWithPassword);
            return;
        } catch (const std::exception&) {
            dialogs_.message(kCannotOpenWithPassword);
            return;
        }
    }
}

// Appends to List1 without clearing it, so the caller empties the list first. If reading the
// tables fails part way, the entries already added stay.
void Form1::Listdb() {
    listFilling_ = true;
    try {
        // Thrown to reach the handler below, so a missing database gives the same errS message as
        // a failed listing.
        if (!db) throw EngineError(err::ObjectClosed, "Object invalid or no longer set.");
        // tb is left on the last definition visited, listed or not. The prefix test is
        // case-sensitive: "MSysObjects" is skipped, while "msysdata" is listed unless it is
        // flagged as a system object.
        for (auto& def : db->TableDefs()) {
            tb = def;
            const std::u16string& name = tb->Name();
            // Hidden system tables (the values of Access's complex columns) are not the user's.
            if (name.compare(0, 4, u"MSys") != 0 && !tb->IsSystemObject()) List1->addItem(qs(name));
        }
        List1->update();
    } catch (const std::exception&) {
        listFilling_ = false;
        dialogs_.message(errS);
    }
    listFilling_ = false;
}

// ---- choosing a table ----

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    // Runs before the list handles the press, so the flag tells whether this very press changed
    // the selection. Without the reset, a change made by keyboard would leave it set, and the next
    // click on that entry would be ignored.
    if (watched == List1->viewport() && event->type() == QEvent::MouseButtonPress) pressChangedSelection_ = false;
    return QWidget::eventFilter(watched, event);
}

void Form1::List1_SelectionChanged() {
    if (listFilling_ || List1->selectedItems().isEmpty()) return;
    // For a click on a new entry, the press sets this and runs the choice; itemClicked then finds
    // it set, clears it and does nothing more.
    pressChangedSelection_ = true;
    List1_Click();
}

void Form1::List1_ItemClicked() {
    // A click on the entry already chosen chooses it again; a click that changed the
    // entry has run the choice already.
    if (pressChangedSelection_) {
        pressChangedSelection_ = false;
        return;
    }
    List1_Click();
}

void Form1::List1_Click() {
    try {
        // Reset first, so a choice that fails before the count is read leaves nn at 0.
        nn = 0;
        const QListWidgetItem* item = List1->currentItem();
        if (!item) throw EngineError(err::ItemNotFound, "No table is chosen.");
        const std::u16string name = item->text().toStdU16String();
        if (!db) throw EngineError(err::ObjectClosed, "Object invalid or no longer set.");
        rs = db->OpenRecordset(name);
        // An empty table stops here, before MoveLast(), which needs a record to land on.
        if (rs->Eof()) {
            dialogs_.message(kNoRecords);
            return;
        }
        // In the DAO model these calls follow, RecordCount covers only the records visited so far,
        // so the last one is visited before counting.
        rs->MoveLast();
        nn = rs->RecordCount();
        Label2->setText(QString::number(nn) + QStringLiteral(" 条记录"));
        // The grid takes its current row from the recordset's position, so going back first makes
        // it open on the first record.
        rs->MoveFirst();
        // Data1 shares this recordset instead of getting its own, which is why an export moves the
        // navigator's position too.
        Data1->setRecordset(rs);
    } catch (const std::exception&) {
        dialogs_.message(errS);
    }
}

// ---- the export command ----

void Form1::make_Click() {
    // The writer has moved the shared recordset (to its end): the grid shows where it is.
    if (exporting::exportTable(rs, nn, dialogs_, comm1, this)) Data1->refresh();
}

// ---- About, exit, closing ----

void Form1::helpc_Click() { dialogs_.message(aboutText(), u"你好!"); }

// Goes through closeEvent(), so this button and the window's own close button shut the database
// the same way.
void Form1::exitme_Click() { close(); }

void Form1::closeEvent(QCloseEvent* event) {
    // A failure to close the database is reported there, but the window closes all the same.
    Form_QueryUnload();
    event->accept();
}

void Form1::Form_QueryUnload() {
    if (!db) return;
    try {
        db->Close();
    } catch (const std::exception& e) {
        dialogs_.message(u"关闭数据库时出错: " + text::fromUtf8(e.what()));
    }
    // Dropped even when Close() failed, so a second close event finds db null and does nothing.
    db.reset();
}

}  // namespace morvela::mainwin

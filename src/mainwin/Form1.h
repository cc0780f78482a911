// SPDX-License-Identifier: MIT
// Form1: the main window and the state every command shares. It opens a database
// (an Access file, or the folder of a FoxPro table), lists its user tables, shows the
// chosen table in the grid with its navigator, exports it (the make button hands its
// state to the export command of export/dialog/), shows the About message and closes
// the open database when it closes. Every prompt goes through the dialog seam.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "data/Engine.h"
#include "ui/Dialogs.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace morvela::mainwin {

class DataControl;
class RecordGrid;

inline const std::u16string kDamagedText = u"数据库损坏,或其他错误!";
inline const std::u16string kPasswordPrompt = u"这个数据库已加密,请输入密码:";
inline const std::u16string kPasswordRetry = u"密码错误,请重新输入!(按取消键退出)";
inline const std::u16string kOpenPattern = u"*.mdb;*.accdb;*.dbf";
inline const std::u16string kCannotOpen = u"无法打开数据库,数据库文件可能已坏!";
inline const std::u16string kCannotOpenWithPassword = u"无法打数据库!!";
inline const std::u16string kNoRecords = u"没有记录";

// The About text, with its line feeds.
std::u16string aboutText();

class Form1 : public QWidget {
    Q_OBJECT
public:
    explicit Form1(ui::Dialogs& dialogs, QWidget* parent = nullptr);
    ~Form1() override;

    // The shared state, in its declared order.
    std::shared_ptr<Workspace> ws;
    std::shared_ptr<Database> db;
    std::shared_ptr<TableDef> tb;
    std::shared_ptr<Recordset> rs;
    int32_t nn = 0;
    std::u16string errS;
    std::u16string Errstring;

    // The controls, in tab order; Data1 and comm1 last.
    QPushButton* openf;
    QListWidget* List1;
    QLabel* Label1;
    RecordGrid* DBGrid1;
    QLabel* Label2;
    QPushButton* make;
    QPushButton* helpc;
    QPushButton* exitme;
    DataControl* Data1;
    ui::CommonDialog comm1;

    // filen: the chosen path as the dialog gave it, in its own case (file names on
    // Linux tell case apart); the tests of the name use its lower-cased form.
    void Opendb(const std::u16string& filen);
    void Listdb();

    // The event handlers, callable as the user's actions call them.
    void openf_Click();
    void List1_Click();
    void make_Click();
    void helpc_Click();
    void exitme_Click();

    ui::Dialogs& dialogs() const { return dialogs_; }

    // Workspace.OpenDatabase as the open command calls it; tests may put a fake
    // engine behind it.
    using DatabaseOpener =
        std::function<std::shared_ptr<Database>(Workspace& ws, const std::string& name, const std::string& connect)>;
    DatabaseOpener openDatabase;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Form_Load();
    void Form_QueryUnload();
    void layOut();
    void List1_SelectionChanged();
    void List1_ItemClicked();

    ui::Dialogs& dialogs_;
    bool listFilling_ = false;
    bool pressChangedSelection_ = false;
};

// Whether a chosen name (lower-cased) opens as an Access file: its last three
// characters are "mdb", or it ends in ".accdb".
bool opensAsAccess(const std::u16string& lowerName);
// The folder of a chosen path: everything up to and including its last "/"; "./" when
// the name holds none.
std::u16string folderOf(const std::u16string& path);

}  // namespace morvela::mainwin

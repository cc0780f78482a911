// SPDX-License-Identifier: MIT
// Form2: the table settings dialog. Its Load fills one checked item per field of the
// recordset it is given (the main window's), with the link flags from the first
// record, the default title and the record count as rows per table; its handlers keep
// the limits on the header and title texts and on the rows per table; its ok button
// writes the document into the output file that maketable opened and finishes it.
// Closing it any other way discards that file, leaving a file of the chosen name as
// it was.
//
// Setting a control's text runs that control's change handler at once, nested, as Qt's
// signals are delivered synchronously; the handlers rely on it.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "data/Engine.h"
#include "export/OutputFile.h"
#include "export/TableSettings.h"
#include "ui/Dialogs.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace morvela::exporting {

inline const std::u16string kLoadFailed = u"出现错误!";
// Tables with more records than this are written under a progress dialog with Cancel.
inline constexpr int32_t kProgressAbove = 10000;
// The header and title limits, measured without outer spaces.
inline constexpr int kHeaderLimit = 50;
inline constexpr int kTitleLimit = 30;

class Form2 : public QDialog {
    Q_OBJECT
public:
    // rs and nn: the chosen table's recordset and its record count, as the main window
    // holds them; out: the open output file, owned by the dialog until it closes.
    Form2(std::shared_ptr<Recordset> rs, int32_t nn, std::unique_ptr<OutputFile> out, ui::Dialogs& dialogs,
          QWidget* parent = nullptr);
    ~Form2() override;

    // The controls, in tab order, and the labels.
    QListWidget* List1;
    QLabel* Label1;
    QLineEdit* Text1;
    QLabel* Label2;
    QPushButton* ok;
    QLineEdit* Text2;
    QLabel* Label3;
    QLineEdit* Text3;
    QLabel* Label4;
    QCheckBox* option1;

    std::vector<bool> islink;
    std::shared_ptr<Recordset> frs;

    // Load: runs before the dialog is shown.
    void Form_Load();
    // The settings as the widgets hold them now.
    TableSettings settings() const;
    const OutputFile* outputFile() const { return out_.get(); }

    // The handlers, callable as the user's actions call them.
    void List1_Click();
    void option1_Click();
    void Text1_Change();
    void Text2_Change();
    void Text3_LostFocus();
    void ok_Click();

    // Closing in any way (ok, the close box, Escape) closes the output file first:
    // finished by ok, discarded otherwise.
    void done(int result) override;

    // The numeric value of a rows-per-table text, as the writer reads it: a decimal
    // number (blanks skipped), ending at the first character that cannot continue it;
    // empty text reads as 0.
    static double numericValue(const QString& text);
    // Text cut to limit UTF-16 units when its length without outer spaces (U+0020
    // only) exceeds limit; a surrogate pair is never split.
    static bool exceedsLimit(const QString& text, int limit);
    static QString cutTo(const QString& text, int limit);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layOut();
    void List1_SelectionChanged();
    void List1_ItemChanged(QListWidgetItem* item);
    void List1_ItemClicked(QListWidgetItem* item);
    void closeOutput();
    int currentPosition() const { return current_; }
    QListWidgetItem* currentItem() const;

    std::shared_ptr<Recordset> rs_;
    int32_t nn_;
    std::unique_ptr<OutputFile> out_;
    ui::Dialogs& dialogs_;
    // The item the user last acted on. The list view makes its first row current when
    // it takes the focus; that is no action of the user, so the dialog keeps its own.
    int current_ = -1;
    bool filling_ = false;
    bool handledThisPress_ = false;
    std::vector<Qt::CheckState> knownChecks_;
};

}  // namespace morvela::exporting

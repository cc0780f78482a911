// SPDX-License-Identifier: MIT
#include "export/dialog/Form2.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <cmath>
#include <exception>

#include "export/HtmlWriter.h"
#include "export/MakeTable.h"
#include "ui/qt/Look.h"

namespace morvela::exporting {

using ui::placeTwips;
using ui::setTextColor;
using ui::songFont;

namespace {

QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }

QLabel* label(QWidget* parent, const QString& caption, const QColor& color, double points) {
    auto* l = new QLabel(caption, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFocusPolicy(Qt::NoFocus);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setFont(songFont(points));
    setTextColor(l, color);
    return l;
}

// Counts UTF-16 units between the first and last character that is not U+0020; inner spaces count.
// "  a b " gives 3, and a text of spaces alone gives 0.
int lengthWithoutOuterSpaces(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' ')) ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' ')) --end;
    return static_cast<int>(end - begin);
}

// Takes exactly one ASCII digit, so full-width digits and key events carrying several characters
// are refused.
bool isDigitKey(const QString& text) {
    return text.size() == 1 && text.at(0) >= QLatin1Char('0') && text.at(0) <= QLatin1Char('9');
}

// Keys that edit or move without typing a character: an old-style key-press filter
// never sees them, so they work as in any text box.
bool isEditingKey(int key) {
    switch (key) {
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return true;
        default:
            return false;
    }
}

// Shortcuts that select, copy, cut or undo type no character either, although Qt
// gives them a control character as their text: without them a number could not be
// selected and typed over.
bool isEditingShortcut(const QKeyEvent& key) {
    // Paste is not in this list, so Ctrl+V with its control character as text is refused by the
    // digit test in eventFilter.
    for (const auto shortcut :
         {QKeySequence::SelectAll, QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Undo, QKeySequence::Redo})
        if (key.matches(shortcut)) return true;
    return false;
}

}  // namespace

Form2::Form2(std::shared_ptr<Recordset> rs, int32_t nn, std::unique_ptr<OutputFile> out, ui::Dialogs& dialogs,
             QWidget* parent)
    : QDialog(parent),
      List1(new QListWidget(this)),
      Label1(label(this, QStringLiteral("选择列"), QColor(255, 0, 0), 13.8)),
      Text1(new QLineEdit(this)),
      Label2(label(this, QStringLiteral("编辑列标题"), QColor(0, 0, 255), 12)),
      ok(new QPushButton(QStringLiteral("确定"), this)),
      Text2(new QLineEdit(QString::fromStdU16String(kDefaultTitle), this)),
      Label3(label(this, QStringLiteral("表格标题"), QColor(0, 0, 255), 12)),
      Text3(new QLineEdit(this)),
      Label4(label(this, QStringLiteral("每个表格的行数"), QColor(192, 0, 192), 12)),
      option1(new QCheckBox(QStringLiteral("设置为超链接"), this)),
      rs_(std::move(rs)),
      nn_(nn),
      out_(std::move(out)),
      dialogs_(dialogs) {
    layOut();
}

// Covers a dialog destroyed without passing through done; after done, out_ is already null and
// closeOutput returns at once.
Form2::~Form2() { closeOutput(); }

// Places the controls in twips and connects the handlers last, so that no value set while the
// window is being built runs one of them.
void Form2::layOut() {
    setWindowTitle(QStringLiteral("表格设置"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(ui::twips(6348), ui::twips(6144));
    setSizeGripEnabled(false);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(192, 192, 192));
    setPalette(background);

    placeTwips(List1, 240, 1080, 2652, 2292);
    List1->setSelectionMode(QAbstractItemView::SingleSelection);
    // A row must stay at its field's position: islink and knownChecks_ are indexed by row, and
    // settings reads the columns in this order.
    List1->setSortingEnabled(false);
    setTextColor(List1, QColor(255, 0, 255));
    placeTwips(Label1, 960, 600, 1212, 372);
    placeTwips(Text1, 3480, 1320, 2532, 372);
    placeTwips(Label2, 4080, 840, 1332, 252);
    placeTwips(ok, 4200, 4560, 1092, 372);
    // With no default button, Enter in Text1 or Text2 does not press ok and start writing.
    ok->setAutoDefault(false);
    ok->setDefault(false);
    placeTwips(Text2, 480, 4320, 2052, 372);
    setTextColor(Text2, QColor(255, 128, 255));
    placeTwips(Label3, 840, 3960, 1212, 252);
    placeTwips(Text3, 600, 5400, 1572, 372);
    placeTwips(Label4, 600, 5040, 1812, 252);
    placeTwips(option1, 3480, 2280, 2412, 372);
    option1->setFont(songFont(12));
    setTextColor(option1, QColor(255, 255, 128));

    setTabOrder(List1, Text1);
    setTabOrder(Text1, ok);
    setTabOrder(ok, Text2);
    setTabOrder(Text2, Text3);
    setTabOrder(Text3, option1);
    List1->setFocus();

    connect(List1, &QListWidget::itemSelectionChanged, this, &Form2::List1_SelectionChanged);
    connect(List1, &QListWidget::itemChanged, this, &Form2::List1_ItemChanged);
    connect(List1, &QListWidget::itemClicked, this, &Form2::List1_ItemClicked);
    connect(option1, &QCheckBox::stateChanged, this, &Form2::option1_Click);
    connect(Text1, &QLineEdit::textChanged, this, &Form2::Text1_Change);
    connect(Text2, &QLineEdit::textChanged, this, &Form2::Text2_Change);
    connect(ok, &QPushButton::clicked, this, &Form2::ok_Click);
    Text3->installEventFilter(this);
    // Mouse presses in a list view are delivered to its viewport, so a filter on List1 itself
    // would miss them.
    List1->viewport()->installEventFilter(this);
}

// ---- Load ----

void Form2::Form_Load() {
    // Adding and checking items emits list signals; while this is set, the selection and item
    // handlers return at once and current_ stays at -1.
    filling_ = true;
    try {
        frs = rs_;
        // A missing recordset takes the same way out as an engine error: the catch below shows the
        // message.
        if (!frs) throw EngineError(err::ObjectClosed, "No table is chosen.");
        auto& fields = frs->Fields();
        const int n = fields.Count();
        islink.assign(static_cast<size_t>(n), false);
        List1->clear();
        current_ = -1;
        knownChecks_.clear();
        // The link flags are judged by the first record, so the move has to come before the loop
        // reads any value.
        frs->MoveFirst();
        for (int i = 0; i < n; ++i) {
            auto* item = new QListWidgetItem(qs(fields(i).Name()));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
            // Recorded before the item joins the list, so that knownChecks_ has an entry for every
            // row List1 holds, also when a later step throws.
            knownChecks_.push_back(Qt::Unchecked);
            List1->addItem(item);
            item->setCheckState(Qt::Checked);
            knownChecks_.back() = Qt::Checked;
            islink[static_cast<size_t>(i)] = startsAsLink(fields(item->text().toStdU16String()));
        }
        Text3->setText(QString::number(nn_));
    } catch (const std::exception&) {
        // Items added before the error stay in the list, and Text3, which is filled last, keeps
        // the text it had.
        filling_ = false;
        dialogs_.message(kLoadFailed);
    }
    filling_ = false;
}

// ---- the list: the chosen column's header and link mark, and what counts as a click ----

QListWidgetItem* Form2::currentItem() const { return current_ >= 0 ? List1->item(current_) : nullptr; }

// Follows a selection made by mouse or keyboard. An empty selection is ignored, so current_ keeps
// the column chosen last.
void Form2::List1_SelectionChanged() {
    if (filling_ || List1->selectedItems().isEmpty()) return;
    current_ = List1->row(List1->selectedItems().first());
    handledThisPress_ = true;
    List1_Click();
}

void Form2::List1_ItemChanged(QListWidgetItem* item) {
    if (filling_) return;
    const int row = List1->row(item);
    if (row < 0 || static_cast<size_t>(row) >= knownChecks_.size()) return;
    // Texts set by Text1's handler also report a change; only a toggled check mark
    // is the user's action on the item.
    const Qt::CheckState state = item->checkState();
    // knownChecks_ holds the last check state seen per row. Renaming a header leaves the state
    // equal to it and ends here, which also stops Text1_Change and this handler from calling each
    // other.
    if (state == knownChecks_[static_cast<size_t>(row)]) return;
    knownChecks_[static_cast<size_t>(row)] = state;
    if (List1->currentItem() != item) {
        // Making the toggled row current also changes the selection; filling_ silences
        // List1_SelectionChanged, so List1_Click runs once for the toggle, below.
        filling_ = true;
        List1->setCurrentItem(item);
        filling_ = false;
    }
    current_ = row;
    handledThisPress_ = true;
    List1_Click();
}

// Qt reports a click after the selection change or check toggle the same press caused. If one of
// those has already run List1_Click, this only clears the mark; a click on the row already
// selected, which changes nothing, is handled here.
void Form2::List1_ItemClicked(QListWidgetItem* item) {
    if (handledThisPress_) {
        handledThisPress_ = false;
        return;
    }
    current_ = List1->row(item);
    List1_Click();
}

// Shows the current column in Text1 and option1. The callers set current_ first, because setting
// these controls runs Text1_Change and option1_Click nested, and both write back to the column at
// current_; with the old position they would overwrite another column's header and link mark.
void Form2::List1_Click() {
    QListWidgetItem* current = currentItem();
    if (!current) return;
    const int i = List1->row(current);
    if (current->checkState() == Qt::Checked) {
        // A field name over the header limit is cut here, in the list too, through the nested
        // Text1_Change: a name of 60 letters becomes its first 50 once its row is chosen.
        Text1->setText(current->text());
        Text1->setEnabled(true);
        option1->setEnabled(true);
        const bool link = static_cast<size_t>(i) < islink.size() && islink[static_cast<size_t>(i)];
        option1->setCheckState(link ? Qt::Checked : Qt::Unchecked);
    } else {
        // An unchecked column still shows its header but cannot be edited. option1 keeps the mark
        // of the column shown before, and islink is not touched, so this column's own flag returns
        // when it is checked again.
        Text1->setText(current->text());
        option1->setEnabled(false);
        Text1->setEnabled(false);
    }
}

// ---- the link mark, the header, title and rows-per-table boxes ----

void Form2::option1_Click() {
    const int i = currentPosition();
    if (i < 0 || static_cast<size_t>(i) >= islink.size()) return;  // no current item: nothing to mark
    islink[static_cast<size_t>(i)] = option1->checkState() == Qt::Checked;
}

bool Form2::exceedsLimit(const QString& text, int limit) { return lengthWithoutOuterSpaces(text) > limit; }

// Counts from the start, outer spaces included, so the result never exceeds the limit and a nested
// change handler stops after one cut. With limit 50 and a surrogate pair at indexes 49 and 50, cut
// goes from 50 to 49 and the whole pair is dropped.
QString Form2::cutTo(const QString& text, int limit) {
    qsizetype cut = std::min<qsizetype>(limit, text.size());
    if (cut > 0 && cut < text.size() && text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate()) --cut;
    return text.left(cut);
}

void Form2::Text1_Change() {
    // The item takes the text first, even when too long; the setText below then runs this handler
    // again, which stores the cut text in the item. With no current column the typed text goes
    // nowhere.
    if (QListWidgetItem* current = currentItem()) current->setText(Text1->text());
    if (exceedsLimit(Text1->text(), kHeaderLimit)) Text1->setText(cutTo(Text1->text(), kHeaderLimit));
}

void Form2::Text2_Change() {
    // Three spaces and 30 letters stay whole, since the limit ignores outer spaces; with 31
    // letters the cut leaves three spaces and 27 letters.
    if (exceedsLimit(Text2->text(), kTitleLimit)) Text2->setText(cutTo(Text2->text(), kTitleLimit));
}

double Form2::numericValue(const QString& text) { return textBoxNumber(text.toStdU16String()); }

void Form2::Text3_LostFocus() {
    // Empty text reads as 0 and so becomes 1; a text worth 1 or more stays as typed, leading zeros
    // included.
    if (numericValue(Text3->text()) < 1) Text3->setText(QStringLiteral("1"));
}

bool Form2::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Text3) {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Returning false passes the key on to the box. Keys with empty text, such as a lone
            // Shift, type nothing and pass too.
            if (isEditingShortcut(*key) || isEditingKey(key->key()) || key->text().isEmpty()) return false;
            if (!isDigitKey(key->text())) return true;  // the character never reaches the box
        } else if (event->type() == QEvent::InputMethod) {
            const auto* im = static_cast<QInputMethodEvent*>(event);
            // An input method bypasses key presses and may commit several characters at once; one
            // that is not a digit refuses the whole commit. An empty commit, as during
            // composition, passes.
            for (const QChar c : im->commitString())
                if (c < QLatin1Char('0') || c > QLatin1Char('9')) return true;
        } else if (event->type() == QEvent::FocusOut) {
            Text3_LostFocus();
        }
    } else if (watched == List1->viewport() && event->type() == QEvent::MouseButtonPress) {
        // Clears a mark left by a keyboard action, which no click follows; otherwise the next
        // click on the selected row would be taken as handled already.
        handledThisPress_ = false;
    }
    return QDialog::eventFilter(watched, event);
}

// ---- the settings, ok and closing ----

TableSettings Form2::settings() const {
    TableSettings s;
    for (int p = 0; p < List1->count(); ++p) {
        const QListWidgetItem* item = List1->item(p);
        // Unchecked columns are included with their link flag, so that an entry's index remains
        // the field's position.
        const bool link = static_cast<size_t>(p) < islink.size() && islink[static_cast<size_t>(p)];
        s.columns.push_back({item->text().toStdU16String(), item->checkState() == Qt::Checked, link});
    }
    s.title = Text2->text().toStdU16String();
    s.rowsPerTable = Text3->text().toStdU16String();
    return s;
}

void Form2::ok_Click() {
    // The focus moves to ok first, so a Text3 being left is made at least 1 before writing.
    if (Text3->hasFocus()) {
        ok->setFocus(Qt::MouseFocusReason);
        // If the focus could not move, no FocusOut has reached the filter, so the check is run
        // directly.
        if (Text3->hasFocus()) Text3_LostFocus();
    }
    const TableSettings s = settings();
    // This is the record count the dialog was given, used for progress; the rows per table come
    // from Text3 through s.
    const int32_t nn = nn_;
    // frs is set by Form_Load, and out_ is null once the dialog has closed its output.
    if (!frs || !out_) {
        dialogs_.message(kWriteFailed);
        done(QDialog::Rejected);
        return;
    }

    std::unique_ptr<QProgressDialog> progressBox;
    Progress progress;
    QElapsedTimer sinceShown;
    // Up to and including 10000 records progress stays empty and no box is shown; 10001 is the
    // first count that gets one.
    if (nn > kProgressAbove) {
        progressBox = std::make_unique<QProgressDialog>(this);
        progressBox->setWindowTitle(qs(ui::kAppTitle));
        progressBox->setCancelButtonText(QStringLiteral("取消"));
        progressBox->setRange(0, nn);
        progressBox->setMinimumDuration(0);
        // Otherwise the box would reset and hide itself on reaching nn, while writeAndClose may
        // still be at work.
        progressBox->setAutoClose(false);
        progressBox->setAutoReset(false);
        // For a modal box setValue also processes events, which is how a press on Cancel is
        // noticed during the write; this dialog takes no input meanwhile.
        progressBox->setWindowModality(Qt::WindowModal);
        progressBox->setLabelText(QStringLiteral("正在写入: 0 / %1 条记录").arg(nn));
        progressBox->setValue(0);
        sinceShown.start();
        QProgressDialog* box = progressBox.get();
        // sinceShown is held by reference and box as a plain pointer, so both must outlive
        // writeAndClose. The result tells the writer whether to go on: false after Cancel.
        progress = [box, nn, &sinceShown](int64_t written) {
            // Redraw a few times a second: the writing itself stays the hot path.
            if (sinceShown.elapsed() >= 50 || written >= nn) {
                // The count may pass nn if the recordset holds more records than it was given; the
                // box then stays at its maximum.
                const int shown = static_cast<int>(std::min<int64_t>(written, nn));
                box->setLabelText(QStringLiteral("正在写入: %1 / %2 条记录").arg(shown).arg(nn));
                box->setValue(shown);
                sinceShown.restart();
            }
            return !box->wasCanceled();
        };
    }
    // The outcome is not looked at here: the dialog closes as accepted either way.
    writeAndClose(s, *frs, nn, *out_, dialogs_, progress);
    progressBox.reset();
    done(QDialog::Accepted);
}

// After ok the document is finished and has its name; closing the dialog any other
// way discards the unfinished file, so the chosen name keeps what it held.
void Form2::closeOutput() {
    if (!out_) return;
    out_->discard();
    // Makes a second call harmless, as when the destructor follows done.
    out_.reset();
}

void Form2::done(int result) {
    // Runs before the base class ends exec, so the file is already released when maketable
    // continues.
    closeOutput();
    QDialog::done(result);
}

}  // namespace morvela::exporting

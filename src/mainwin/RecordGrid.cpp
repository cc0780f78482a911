// SPDX-License-Identifier: MIT
#include "mainwin/RecordGrid.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>

#include "mainwin/DataControl.h"
#include "ui/qt/Look.h"

namespace morvela::mainwin {

using ui::songFont;

namespace {

// Memo cells are edited in a box of several lines, Enter starting a new line; the
// line breaks are handed back as CR LF, the form Windows programs read and the memo
// files hold.
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        if (!isMemo(index)) return QStyledItemDelegate::createEditor(parent, option, index);
        auto* editor = new QPlainTextEdit(parent);
        editor->setTabChangesFocus(true);
        return editor;
    }
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override {
        if (!qobject_cast<QPlainTextEdit*>(editor))
            return QStyledItemDelegate::updateEditorGeometry(editor, option, index);
        QRect r = option.rect;
        r.setHeight(std::max(r.height() * 6, 120));
        r.setWidth(std::max(r.width(), 320));
        editor->setGeometry(r);
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* box = qobject_cast<QPlainTextEdit*>(editor);
        if (!box) return QStyledItemDelegate::setEditorData(editor, index);
        box->setPlainText(index.data(Qt::EditRole).toString());
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        auto* box = qobject_cast<QPlainTextEdit*>(editor);
        if (!box) return QStyledItemDelegate::setModelData(editor, model, index);
        // The box writes line breaks its own way: an untouched text is not handed back.
        if (!box->document()->isModified()) return;
        QString text = box->toPlainText();
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        model->setData(index, text, Qt::EditRole);
    }

private:
    static bool isMemo(const QModelIndex& index) {
        return index.data(RecordModel::kFieldTypeRole).toInt() == static_cast<int>(DataType::Memo);
    }
};

}  // namespace

RecordGrid::RecordGrid(ui::Dialogs& dialogs, QWidget* parent)
    : QTableView(parent), dialogs_(dialogs), model_(new RecordModel(this)) {
    setModel(model_);
    setItemDelegate(new CellDelegate(this));
    setFont(songFont(9));
    horizontalHeader()->setFont(songFont(9));
    verticalHeader()->setFont(songFont(9));
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setLineWidth(1);
    setStyleSheet(QStringLiteral("QTableView { gridline-color: #808080; }"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTabKeyNavigation(false);  // Tab leaves the grid for the next control
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setWordWrap(false);
    // Fixed row heights and one-line headers: nothing is measured across the rows, so
    // a million-row table shows at once.
    const int rowHeight = fontMetrics().height() + 4;
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    verticalHeader()->setMinimumSectionSize(rowHeight);
    verticalHeader()->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("▶")) + 12);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    verticalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setFixedHeight(rowHeight);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, &RecordGrid::rowChosen);
    connect(model_, &RecordModel::editRefused, this, &RecordGrid::showRefusal);
}

void RecordGrid::setDataSource(DataControl* data) {
    data_ = data;
    connect(data_, &DataControl::recordsetChanged, this, &RecordGrid::showRecordset);
    connect(data_, &DataControl::moved, this, &RecordGrid::followCurrentRecord);
    showRecordset();
}

void RecordGrid::showRecordset() {
    following_ = true;
    model_->setRecordset(data_ ? data_->recordset() : nullptr, data_ ? data_->recordCount() : 0);
    scrollToTop();
    following_ = false;
    followCurrentRecord();
}

void RecordGrid::followCurrentRecord() {
    const auto& rs = model_->recordset();
    const int64_t position = rs ? rs->AbsolutePosition() : -1;
    following_ = true;
    if (position >= 0 && position < model_->rowCount()) {
        const int row = static_cast<int>(position);
        const int column = currentIndex().isValid() ? currentIndex().column() : 0;
        if (model_->columnCount() > 0) {
            const QModelIndex target = model_->index(row, column);
            selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
            scrollTo(target);
        }
        model_->setCurrentRow(row);
    } else {
        model_->setCurrentRow(-1);
    }
    following_ = false;
}

void RecordGrid::rowChosen(const QModelIndex& current, const QModelIndex& previous) {
    if (following_ || !current.isValid() || !data_) return;
    // Within the current record's row nothing moves; a click in the row still chosen
    // after an export (which leaves the recordset off its records) brings it back.
    const auto& rs = data_->recordset();
    if (previous.isValid() && previous.row() == current.row() && rs && rs->AbsolutePosition() == current.row()) return;
    data_->moveTo(current.row());
}

void RecordGrid::showRefusal(const QString& reason) {
    dialogs_.message(reason.toStdU16String());
    // The box took the focus from the cell's editor, which closes once the edit is
    // over; the keys (arrows, F2) belong to the cell again after that.
    // The timer owns its slot object (the analyser cannot see Qt free it).
    QTimer::singleShot(0, this, [this] {  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks)
        if (!isVisible()) return;
        activateWindow();
        setFocus(Qt::OtherFocusReason);
    });
}

}  // namespace morvela::mainwin

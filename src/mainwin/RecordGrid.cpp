#include "mainwin/RecordGrid.h"

#include <QHeaderView>
#include <QItemSelectionModel>

#include "mainwin/DataControl.h"
#include "mainwin/Look.h"

namespace morvela::mainwin {

RecordGrid::RecordGrid(ui::Dialogs& dialogs, QWidget* parent)
    : QTableView(parent), model_(new RecordModel(dialogs, this)) {
    setModel(model_);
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
    if (previous.isValid() && previous.row() == current.row()) return;
    data_->moveTo(current.row());
}

}  // namespace morvela::mainwin

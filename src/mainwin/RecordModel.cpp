// SPDX-License-Identifier: MIT
#include "mainwin/RecordModel.h"

#include <algorithm>
#include <climits>
#include <exception>

#include "data/text/ValueParse.h"
#include "data/text/ValueText.h"

namespace morvela::mainwin {

const QString RecordModel::kUnreadable = QStringLiteral("#无法读取");

namespace {

QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }

// A cell is one line high: line breaks show as a mark, and a long text is cut.
QString shownText(QString text) {
    if (text.size() > RecordModel::kShownLength) {
        int cut = RecordModel::kShownLength;
        if (text.at(cut - 1).isHighSurrogate()) --cut;
        text.truncate(cut);
        text += QChar(0x2026);
    }
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) {
        text.replace(QLatin1String("\r\n"), QStringLiteral("↵"));
        text.replace(QLatin1Char('\n'), QStringLiteral("↵"));
        text.replace(QLatin1Char('\r'), QStringLiteral("↵"));
    }
    return text;
}

bool editable(DataType type) { return type != DataType::Binary && type != DataType::LongBinary; }

}  // namespace

RecordModel::RecordModel(QObject* parent) : QAbstractTableModel(parent) {}

void RecordModel::setRecordset(std::shared_ptr<Recordset> rs, int64_t rows) {
    beginResetModel();
    rs_ = std::move(rs);
    rows_ = rs_ ? static_cast<int>(std::clamp<int64_t>(rows, 0, INT_MAX)) : 0;
    columns_ = rs_ ? rs_->Fields().Count() : 0;
    currentRow_ = -1;
    cache_.clear();
    cachedUnits_ = 0;
    endResetModel();
}

void RecordModel::setCurrentRow(int row) {
    if (row < 0 || row >= rows_) row = -1;
    if (row == currentRow_) return;
    const int old = currentRow_;
    currentRow_ = row;
    if (old >= 0) emit headerDataChanged(Qt::Vertical, old, old);
    if (row >= 0) emit headerDataChanged(Qt::Vertical, row, row);
}

int RecordModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int RecordModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QString RecordModel::fullText(int row, int column) const {
    TableSource& source = rs_->Source();
    Value value;
    source.read(source.rowAt(row), column, value);
    return qs(text::valueText(value));
}

const RecordModel::RowTexts& RecordModel::rowTexts(int row) const {
    if (const auto it = cache_.find(row); it != cache_.end()) return it->second;
    if (cache_.size() >= kCachedRows || cachedUnits_ >= kCachedUnits) {
        cache_.clear();
        cachedUnits_ = 0;
    }
    RowTexts texts;
    texts.cells.resize(static_cast<size_t>(columns_));
    TableSource& source = rs_->Source();
    Value value;  // reused: its buffers keep their capacity from cell to cell
    std::u16string text;
    RowId id = 0;
    bool located = false;
    QString failure;
    try {
        id = source.rowAt(row);
        located = true;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    for (int c = 0; c < columns_; ++c) {
        QString error = failure;
        if (located) {
            try {
                source.read(id, c, value);
                text.clear();
                text::appendValueText(value, text);
                texts.cells[static_cast<size_t>(c)] = shownText(qs(text));
                continue;
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
        }
        // A damaged record shows as unreadable; the rest of the table stays usable.
        if (texts.errors.empty()) texts.errors.resize(static_cast<size_t>(columns_));
        texts.cells[static_cast<size_t>(c)] = kUnreadable;
        texts.errors[static_cast<size_t>(c)] = error;
    }
    for (const QString& cell : texts.cells) cachedUnits_ += static_cast<size_t>(cell.size());
    return cache_.emplace(row, std::move(texts)).first->second;
}

QVariant RecordModel::data(const QModelIndex& index, int role) const {
    if (!rs_ || !index.isValid() || index.row() >= rows_ || index.column() >= columns_) return {};
    const auto c = static_cast<size_t>(index.column());
    switch (role) {
        case Qt::DisplayRole:
            return rowTexts(index.row()).cells[c];
        case Qt::EditRole:
            try {
                return fullText(index.row(), index.column());
            } catch (const std::exception&) {
                return rowTexts(index.row()).cells[c];
            }
        case kFieldTypeRole:
            return static_cast<int>(rs_->Fields()(index.column()).Type());
        case Qt::ToolTipRole: {
            const RowTexts& t = rowTexts(index.row());
            if (!t.errors.empty() && !t.errors[c].isEmpty()) return t.errors[c];
            return {};
        }
        default:
            return {};
    }
}

QVariant RecordModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || !rs_) return {};
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= columns_) return {};
        return qs(rs_->Fields()(section).Name());
    }
    // The record selector column: a mark beside the current record, nothing elsewhere.
    if (section == currentRow_) return QStringLiteral("▶");
    return QString();
}

Qt::ItemFlags RecordModel::flags(const QModelIndex& index) const {
    if (!rs_ || !index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (editable(rs_->Fields()(index.column()).Type())) f |= Qt::ItemIsEditable;
    return f;
}

bool RecordModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !rs_ || !index.isValid() || index.row() >= rows_ || index.column() >= columns_)
        return false;
    // The message box of a refused edit takes the focus from the editor, which commits
    // again; that second commit is the same edit and is dropped.
    if (inSetData_) return false;
    inSetData_ = true;
    const QString text = value.toString();
    bool written = false;
    QString refusal;
    try {
        // An editor closed without a change writes nothing: the file stays byte for byte.
        if (text != fullText(index.row(), index.column())) {
            rs_->Move(index.row());
            // The edited record is the current one now, even where the recordset was off
            // its records (an export leaves it at the end): the mark goes with it.
            setCurrentRow(index.row());
            rs_->Edit();
            Field& field = rs_->Fields()(index.column());
            field.SetValue(text::parseValueText(text.toStdU16String(), field.Info()));
            rs_->Update();
        }
        written = true;
    } catch (const std::exception& e) {
        rs_->CancelUpdate();
        refusal = QString::fromUtf8(e.what());
    }
    cache_.erase(index.row());
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), columns_ - 1));
    if (!written) emit editRefused(refusal);
    inSetData_ = false;
    return written;
}

}  // namespace morvela::mainwin

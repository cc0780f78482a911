// SPDX-License-Identifier: MIT
// The grid's model over a recordset. It holds no copy of the table: the row count is
// the recordset's count, taken once, and a cell is read from the table when the view
// asks for it, with the texts of recently shown rows kept in a small bounded cache.
// Cells are read through the table source by position, so painting never moves the
// current record that Form1, Data1 and Form2 share; an edit moves to its record, as
// editing a row in a data grid does.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "data/Engine.h"

namespace morvela::mainwin {

class RecordModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit RecordModel(QObject* parent = nullptr);

    // rows: the recordset's counted records (Data1 counts before it hands it over).
    void setRecordset(std::shared_ptr<Recordset> rs, int64_t rows);
    const std::shared_ptr<Recordset>& recordset() const { return rs_; }

    // The row whose record selector shows the current-record mark; -1 for none.
    void setCurrentRow(int row);
    int currentRow() const { return currentRow_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The edit goes to the recordset's update; a refused one reports the engine's
    // message through editRefused, returns false, and the cell keeps the stored value.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Shown cells longer than this are cut (with an ellipsis); editing gets the whole text.
    static constexpr int kShownLength = 500;
    // Rows whose texts are kept, and the characters they may hold (8 MB); the cache is
    // emptied when either is reached, so a wide table of long texts stays bounded too.
    static constexpr size_t kCachedRows = 2048;
    static constexpr size_t kCachedUnits = size_t{4} << 20;
    static const QString kUnreadable;
    // data() under this role: the column's DAO type code, for the grid's editors.
    static constexpr int kFieldTypeRole = Qt::UserRole + 1;

signals:
    // Emitted while setData still runs, so that a message box shown for it comes
    // before the edit is over (its second commit is then recognised and dropped).
    void editRefused(const QString& reason);

private:
    struct RowTexts {
        std::vector<QString> cells;
        std::vector<QString> errors;  // empty, or the reason a cell could not be read
    };
    const RowTexts& rowTexts(int row) const;
    QString fullText(int row, int column) const;  // throws EngineError

    std::shared_ptr<Recordset> rs_;
    int rows_ = 0;
    int columns_ = 0;
    int currentRow_ = -1;
    bool inSetData_ = false;
    mutable std::unordered_map<int, RowTexts> cache_;
    mutable size_t cachedUnits_ = 0;
};

}  // namespace morvela::mainwin

// SPDX-License-Identifier: MIT
// DBGrid1: the record grid bound to Data1. One column per field headed by its name,
// a record selector column at the left, cells editable, no adding or deleting. It
// shows the recordset last assigned to Data1 and follows its current record; a
// click on a row makes that record current.
#pragma once

#include <QTableView>

#include "mainwin/RecordModel.h"
#include "ui/Dialogs.h"

namespace morvela::mainwin {

class DataControl;

class RecordGrid : public QTableView {
    Q_OBJECT
public:
    RecordGrid(ui::Dialogs& dialogs, QWidget* parent = nullptr);

    // Binds the grid to its data control (DataSource in a data grid's terms).
    void setDataSource(DataControl* data);
    RecordModel* recordModel() const { return model_; }

private:
    void showRecordset();
    void followCurrentRecord();
    void rowChosen(const QModelIndex& current, const QModelIndex& previous);
    void showRefusal(const QString& reason);

    ui::Dialogs& dialogs_;
    RecordModel* model_;
    DataControl* data_ = nullptr;
    bool following_ = false;
};

}  // namespace morvela::mainwin

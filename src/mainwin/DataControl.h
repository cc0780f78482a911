// SPDX-License-Identifier: MIT
// Data1: the record navigator. It shows the recordset last assigned to it, moves its
// current record with four buttons (first, previous, next, last) and carries its
// caption between them. The grid bound to it follows its current record.
#pragma once

#include <QFrame>
#include <QString>
#include <memory>

#include "data/Engine.h"
#include "ui/Dialogs.h"

class QLabel;
class QToolButton;

namespace morvela::mainwin {

class DataControl : public QFrame {
    Q_OBJECT
public:
    DataControl(ui::Dialogs& dialogs, QWidget* parent = nullptr);

    // Counts the records first (throws EngineError, leaving the control as it was),
    // then shows rs and tells the bound grid.
    void setRecordset(std::shared_ptr<Recordset> rs);
    const std::shared_ptr<Recordset>& recordset() const { return rs_; }
    int64_t recordCount() const { return count_; }

    void setCaption(const QString& caption);
    QString caption() const;

    // The buttons' moves. At either end the record stays at that end, as a data
    // control does with its default end-of-file and beginning-of-file actions.
    void moveFirst();
    void movePrevious();
    void moveNext();
    void moveLast();
    // A move asked for by the bound grid (a click on a row).
    void moveTo(int64_t position);
    // Tells the bound grid that the recordset was moved by someone else (an export).
    void refresh() { emit moved(); }

    QToolButton* firstButton() const { return first_; }
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    QToolButton* lastButton() const { return last_; }

signals:
    void recordsetChanged();
    void moved();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    template <typename Step>
    void move(Step step);

    ui::Dialogs& dialogs_;
    std::shared_ptr<Recordset> rs_;
    int64_t count_ = 0;
    QToolButton* first_;
    QToolButton* previous_;
    QToolButton* next_;
    QToolButton* last_;
    QLabel* caption_;
};

}  // namespace morvela::mainwin

// SPDX-License-Identifier: MIT
#include "mainwin/DataControl.h"

#include <QLabel>
#include <QToolButton>
#include <exception>

#include "data/text/Utf.h"

namespace morvela::mainwin {

namespace {

// Lays out a navigation bar and turns its button clicks into moves of a shared recordset.
// setRecordset() stores the recordset with its count and emits recordsetChanged(). The clicks,
// like moveTo(), pass a small lambda to move(), which runs it, reports a std::exception through
// dialogs_ and emits moved(). The signals carry no data, so a listener reads the new position from
// the recordset itself.
QToolButton* navButton(QWidget* parent, const QString& glyph, const QString& tip) {
    auto* b = new QToolButton(parent);
    b->setText(glyph);
    b->setToolTip(tip);
    b->setFocusPolicy(Qt::NoFocus);  // a data control takes no focus of its own
    b->setAutoRaise(false);
    return b;
}

}  // namespace

DataControl::DataControl(ui::Dialogs& dialogs, QWidget* parent)
    : QFrame(parent),
      dialogs_(dialogs),
      first_(navButton(this, QStringLiteral("|◀"), QStringLiteral("第一条记录"))),
      previous_(navButton(this, QStringLiteral("◀"), QStringLiteral("上一条记录"))),
      next_(navButton(this, QStringLiteral("▶"), QStringLiteral("下一条记录"))),
      last_(navButton(this, QStringLiteral("▶|"), QStringLiteral("最后一条记录"))),
      caption_(new QLabel(this)) {
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setLineWidth(1);
    caption_->setTextFormat(Qt::PlainText);
    caption_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(first_, &QToolButton::clicked, this, &DataControl::moveFirst);
    connect(previous_, &QToolButton::clicked, this, &DataControl::movePrevious);
    connect(next_, &QToolButton::clicked, this, &DataControl::moveNext);
    connect(last_, &QToolButton::clicked, this, &DataControl::moveLast);
}

void DataControl::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    const QRect r = contentsRect();
    const int h = r.height();
    const int w = std::max(1, std::min(h, r.width() / 8));
    // With a contents area 400 wide and 30 high starting at 0, w is min(30, 50) = 30: the buttons
    // start at 0, 30, 340 and 370, and the caption runs from 62 for 276 pixels, 2 short of the
    // next button. QRect::right() is 399 here, hence the + 1.
    first_->setGeometry(r.left(), r.top(), w, h);
    previous_->setGeometry(r.left() + w, r.top(), w, h);
    last_->setGeometry(r.right() + 1 - w, r.top(), w, h);
    next_->setGeometry(r.right() + 1 - 2 * w, r.top(), w, h);
    caption_->setGeometry(r.left() + 2 * w + 2, r.top(), std::max(0, r.width() - 4 * w - 4), h);
}

void DataControl::setCaption(const QString& caption) { caption_->setText(caption); }

QString DataControl::caption() const { return caption_->text(); }

void DataControl::setRecordset(std::shared_ptr<Recordset> rs) {
    // Counted before either member changes, so a throw leaves the old pair in place. A null rs
    // counts as 0.
    const int64_t count = rs ? rs->CountedRecords() : 0;
    rs_ = std::move(rs);
    count_ = count;
    emit recordsetChanged();
}

template <typename Step>
void DataControl::move(Step step) {
    if (!rs_) return;
    try {
        step(*rs_);
    } catch (const std::exception& e) {
        // A failed move still reaches emit moved() below, so the grid shows wherever the recordset
        // now stands.
        dialogs_.message(text::fromUtf8(e.what()));
    }
    emit moved();
}

void DataControl::moveFirst() {
    move([](Recordset& rs) { rs.MoveFirst(); });
}

void DataControl::movePrevious() {
    move([](Recordset& rs) {
        // Already before the first record, it goes straight to the first instead of stepping.
        // Otherwise it steps and, if that ran off the start, comes back.
        if (rs.Bof()) return rs.MoveFirst();
        rs.MovePrevious();
        if (rs.Bof()) rs.MoveFirst();
    });
}

void DataControl::moveNext() {
    move([](Recordset& rs) {
        // An export leaves the recordset at its end; from there, next lands on the last record.
        if (rs.Eof()) return rs.MoveLast();
        rs.MoveNext();
        if (rs.Eof()) rs.MoveLast();
    });
}

void DataControl::moveLast() {
    move([](Recordset& rs) { rs.MoveLast(); });
}

void DataControl::moveTo(int64_t position) {
    move([position](Recordset& rs) { rs.Move(position); });
}

}  // namespace morvela::mainwin

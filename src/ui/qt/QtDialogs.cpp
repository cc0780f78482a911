// SPDX-License-Identifier: MIT
#include "ui/qt/QtDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

namespace morvela::ui {

namespace {

// Each call builds a modal Qt box on the stack, blocks in exec() until the user closes it, and
// turns the result back into UTF-16 text or an Answer. owner() picks the parent for each box when
// it is built, and message and question boxes pass through fitCaption before they run. Open and
// save share fileDialog, which gets its type list from nameFilters. The parent window is the only
// state kept between calls.
QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }
QString captionOf(const std::u16string& caption) { return qs(caption.empty() ? kAppTitle : caption); }

bool hasWildcard(const QString& s) { return s.contains(QLatin1Char('*')) || s.contains(QLatin1Char('?')); }

QString patternsEntry(const QString& text, const QString& patterns) {
    QStringList list = patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (auto& p : list) p = p.trimmed();
    return text + QStringLiteral(" (") + list.join(QLatin1Char(' ')) + QLatin1Char(')');
}

}  // namespace

int QtDialogs::captionWidth(const QString& caption, const QFont& font) {
    // Title bars draw the caption in a bold face beside the window icon and the
    // close, minimise and maximise buttons; room for four of those and the margins.
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // With a font height of 16 this adds 4 * (16 + 12) + 32 = 144 pixels to the width of the text.
    return metrics.horizontalAdvance(caption) + 4 * (metrics.height() + 12) + 32;
}

void QtDialogs::fitCaption(QMessageBox& box) {
    // A message box sizes itself to its text and buttons; a short text would leave the
    // caption cut to "...". Its grid layout takes a spacer as wide as the caption needs.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    // The spacer takes a new row below the last one and spans all columns. Its height is 0, so it
    // widens the box without making it taller.
    grid->addItem(
        new QSpacerItem(captionWidth(box.windowTitle(), box.font()), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
        grid->rowCount(), 0, 1, grid->columnCount());
}

// An open modal dialog comes first, because a box owned by the main window could appear behind it.
// parent_ is a QPointer, so once that window is destroyed this returns null and the box simply has
// no parent.
QWidget* QtDialogs::owner() const {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return parent_.data();
}

void QtDialogs::message(const std::u16string& text, const std::u16string& caption) {
    QMessageBox box(QMessageBox::NoIcon, captionOf(caption), qs(text), QMessageBox::Ok, owner());
    // The default format guesses from the content, so a name such as "<b>x</b>" would be drawn in
    // bold instead of as typed.
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    fitCaption(box);
    box.exec();
}

Answer QtDialogs::question(const std::u16string& text, const std::u16string& caption) {
    QMessageBox box(QMessageBox::NoIcon, captionOf(caption), qs(text),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, owner());
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("是(&Y)"));
    box.button(QMessageBox::No)->setText(QStringLiteral("否(&N)"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    box.setDefaultButton(QMessageBox::Yes);
    // Enter picks Yes, while Escape or closing the window counts as Cancel.
    box.setEscapeButton(QMessageBox::Cancel);
    fitCaption(box);
    switch (box.exec()) {
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        default:
            return Answer::Cancel;
    }
}

std::u16string QtDialogs::passwordInput(const std::u16string& prompt, const std::u16string& caption) {
    QInputDialog box(owner());
    box.setWindowTitle(captionOf(caption));
    box.setLabelText(qs(prompt));
    box.setInputMode(QInputDialog::TextInput);
    box.setTextEchoMode(QLineEdit::Password);
    box.setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);
    box.setTextValue(QString());
    box.setOkButtonText(QStringLiteral("确定"));
    box.setCancelButtonText(QStringLiteral("取消"));
    std::u16string answer;
    // Cancel and an accepted empty entry both return empty text, so a caller cannot tell them
    // apart.
    if (box.exec() == QDialog::Accepted) answer = box.textValue().toStdU16String();
    box.setTextValue(QString());
    return answer;
}

// FileName "*.mdb" with Filter "Text|*.txt" gives "*.mdb (*.mdb)", "Text (*.txt)" and the entry
// for every file, in that order. The first entry is the one the dialog starts with.
QStringList QtDialogs::nameFilters(const std::u16string& fileName, const std::u16string& filter) {
    QStringList filters;
    const QString name = qs(fileName);
    if (hasWildcard(name)) filters << patternsEntry(name, name);
    const QStringList parts = qs(filter).split(QLatin1Char('|'));
    // A filter without a bar splits into one part, and so does an empty filter, whose single part
    // is empty and adds nothing. A bare pattern serves as its own label.
    if (parts.size() == 1) {
        if (!parts[0].isEmpty()) filters << patternsEntry(parts[0], parts[0]);
    } else {
        // The bound i + 1 drops a last description that has no pattern: "A|*.a|B" yields only "A
        // (*.a)".
        for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
            if (!parts[i + 1].isEmpty()) filters << patternsEntry(parts[i], parts[i + 1]);
    }
    filters << QStringLiteral("所有文件 (*)");
    // The first of equal entries stays, so a pattern given in both FileName and Filter is listed
    // once, at the top.
    filters.removeDuplicates();
    return filters;
}

void QtDialogs::fileDialog(CommonDialog& dialog, bool save) {
    QFileDialog box(owner(), qs(dialog.DialogTitle));
    box.setOption(QFileDialog::DontUseNativeDialog);
    box.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Opening accepts only a file that exists; saving must also accept a new name.
    box.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // The export asks before replacing a file itself.
    if (save) box.setOption(QFileDialog::DontConfirmOverwrite);
    box.setNameFilters(nameFilters(dialog.FileName, dialog.Filter));
    const QString name = qs(dialog.FileName);
    // A FileName with wildcards has already become a filter entry and names no file to preselect.
    if (!name.isEmpty() && !hasWildcard(name)) box.selectFile(name);
    if (box.exec() != QDialog::Accepted) return;  // cancelled: FileName keeps its value
    const QStringList chosen = box.selectedFiles();
    if (!chosen.isEmpty() && !chosen.first().isEmpty()) dialog.FileName = chosen.first().toStdU16String();
}

void QtDialogs::showOpen(CommonDialog& dialog) { fileDialog(dialog, false); }

void QtDialogs::showSave(CommonDialog& dialog) { fileDialog(dialog, true); }

}  // namespace morvela::ui

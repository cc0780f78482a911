// SPDX-License-Identifier: MIT
// The dialog seam on Qt: message boxes with OK only and no icon, Yes/No/Cancel
// questions, the masked password box, and the common dialog's open and save dialogs
// with its FileName / Filter / DialogTitle behaviour. Texts are shown as plain text,
// never as markup, whatever a file or table name holds.
#pragma once

#include <QFont>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "ui/Dialogs.h"

class QMessageBox;

namespace morvela::ui {

class QtDialogs : public Dialogs {
public:
    // The window the boxes belong to while no modal dialog is open (the main window).
    void setParentWidget(QWidget* parent) { parent_ = parent; }

    void message(const std::u16string& text, const std::u16string& caption = {}) override;
    Answer question(const std::u16string& text, const std::u16string& caption = {}) override;
    std::u16string passwordInput(const std::u16string& prompt, const std::u16string& caption = {}) override;
    void showOpen(CommonDialog& dialog) override;
    void showSave(CommonDialog& dialog) override;

    // The file-type list of a common dialog: the patterns of a FileName that holds
    // wildcards ("*.mdb;*.dbf") first, then the entries of Filter ("text|pattern|..."
    // pairs, or a bare pattern), then every file.
    static QStringList nameFilters(const std::u16string& fileName, const std::u16string& filter);

    // The width a window needs to show its whole caption in its title bar.
    static int captionWidth(const QString& caption, const QFont& font);

private:
    static void fitCaption(QMessageBox& box);
    QWidget* owner() const;
    void fileDialog(CommonDialog& dialog, bool save);
    QPointer<QWidget> parent_;
};

}  // namespace morvela::ui

// SPDX-License-Identifier: MIT
// The seam to every modal piece the commands use: message boxes, Yes/No/Cancel
// questions, the masked password box, and the open and save dialogs of the common
// dialog control. The windows use the Qt implementation; tests use ScriptedDialogs,
// which answers from a script and records every prompt.
#pragma once

#include <string>

namespace morvela::ui {

// The caption of every box that names none of its own.
inline const std::u16string kAppTitle = u"Quenlix";

enum class Answer { Ok, Yes, No, Cancel };

// The common dialog's properties that the commands set and read.
struct CommonDialog {
    std::u16string FileName;
    std::u16string Filter;
    std::u16string DialogTitle;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A message box with an OK button only and no icon. An empty caption means kAppTitle.
    virtual void message(const std::u16string& text, const std::u16string& caption = {}) = 0;
    // A question with Yes, No and Cancel.
    virtual Answer question(const std::u16string& text, const std::u16string& caption = {}) = 0;
    // An input box whose entry masks the characters typed; Cancel gives the empty text.
    virtual std::u16string passwordInput(const std::u16string& prompt, const std::u16string& caption = {}) = 0;
    // The open and save dialogs: on OK, FileName becomes the chosen file's full path;
    // on Cancel it keeps the value it was given. No error either way.
    virtual void showOpen(CommonDialog& dialog) = 0;
    virtual void showSave(CommonDialog& dialog) = 0;
};

}  // namespace morvela::ui

// SPDX-License-Identifier: MIT
#include "ui/ScriptedDialogs.h"

namespace morvela::ui {

namespace {
// Every prompt goes into one log, and each prompt that needs a reply then takes the front entry of
// a queue filled beforehand. Questions and passwords have a queue each, while open and save
// dialogs share one, so file choices must be scripted in the order the dialogs appear, whichever
// kind they are. A plain message takes nothing from a queue.
const std::u16string& captionOr(const std::u16string& caption) { return caption.empty() ? kAppTitle : caption; }
}  // namespace

std::vector<std::u16string> ScriptedDialogs::messages() const {
    std::vector<std::u16string> out;
    for (const auto& p : prompts_)
        if (p.kind == Kind::Message) out.push_back(p.text);
    return out;
}

void ScriptedDialogs::message(const std::u16string& text, const std::u16string& caption) {
    prompts_.push_back({Kind::Message, text, captionOr(caption), {}});
}

Answer ScriptedDialogs::question(const std::u16string& text, const std::u16string& caption) {
    prompts_.push_back({Kind::Question, text, captionOr(caption), {}});
    // The prompt is already in the log when this throws, so prompts() still shows which question
    // had no answer.
    if (questions_.empty()) throw std::logic_error("the script has no answer for a question");
    const Answer a = questions_.front();
    questions_.pop_front();
    return a;
}

std::u16string ScriptedDialogs::passwordInput(const std::u16string& prompt, const std::u16string& caption) {
    prompts_.push_back({Kind::Password, prompt, captionOr(caption), {}});
    if (passwords_.empty()) throw std::logic_error("the script has no answer for a password prompt");
    std::u16string a = passwords_.front();
    passwords_.pop_front();
    return a;
}

void ScriptedDialogs::fileDialog(Kind kind, CommonDialog& dialog) {
    // Recorded before the choice is applied, so the log keeps the FileName the caller passed in.
    prompts_.push_back({kind, dialog.DialogTitle, dialog.Filter, dialog.FileName});
    if (files_.empty()) throw std::logic_error("the script has no answer for a file dialog");
    const FileChoice c = files_.front();
    files_.pop_front();
    if (c.ok) dialog.FileName = c.path;
}

void ScriptedDialogs::showOpen(CommonDialog& dialog) { fileDialog(Kind::Open, dialog); }
void ScriptedDialogs::showSave(CommonDialog& dialog) { fileDialog(Kind::Save, dialog); }

}  // namespace morvela::ui

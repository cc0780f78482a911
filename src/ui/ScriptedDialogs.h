// SPDX-License-Identifier: MIT
// A Dialogs implementation for tests: answers come from a script, in order, and every
// prompt is recorded with its kind, text and caption (the default caption filled in).
#pragma once

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/Dialogs.h"

namespace morvela::ui {

class ScriptedDialogs : public Dialogs {
public:
    enum class Kind { Message, Question, Password, Open, Save };
    struct Prompt {
        Kind kind;
        std::u16string text;     // the message, question or prompt; for Open/Save the DialogTitle
        std::u16string caption;  // for Open/Save the Filter
        std::u16string fileName; // for Open/Save: FileName as the dialog was given it
    };

    // Script entries, consumed in order by the prompts that need an answer.
    void answerQuestion(Answer a) { questions_.push_back(a); }
    void answerPassword(std::u16string text) { passwords_.push_back(std::move(text)); }
    void cancelPassword() { passwords_.push_back({}); }
    // An open or save dialog that chooses this path (nullopt-like: cancel() leaves FileName).
    void chooseFile(std::u16string path) { files_.push_back({true, std::move(path)}); }
    void cancelFile() { files_.push_back({false, {}}); }

    const std::vector<Prompt>& prompts() const { return prompts_; }
    std::vector<std::u16string> messages() const;
    void clear() { prompts_.clear(); }
    bool scriptUsedUp() const { return questions_.empty() && passwords_.empty() && files_.empty(); }

    void message(const std::u16string& text, const std::u16string& caption = {}) override;
    Answer question(const std::u16string& text, const std::u16string& caption = {}) override;
    std::u16string passwordInput(const std::u16string& prompt, const std::u16string& caption = {}) override;
    void showOpen(CommonDialog& dialog) override;
    void showSave(CommonDialog& dialog) override;

private:
    struct FileChoice {
        bool ok;
        std::u16string path;
    };
    void fileDialog(Kind kind, CommonDialog& dialog);

    std::deque<Answer> questions_;
    std::deque<std::u16string> passwords_;
    std::deque<FileChoice> files_;
    std::vector<Prompt> prompts_;
};

}  // namespace morvela::ui

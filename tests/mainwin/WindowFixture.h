// SPDX-License-Identifier: MIT
// The main window under test: the real widgets, the scripted dialog seam answering
// every prompt, and (unless a test opens real files) the fake engine behind the
// open command.
#pragma once

#include <gtest/gtest.h>

#include <QListWidget>
#include <QStringList>
#include <memory>

#include "mainwin/Form1.h"
#include "tests/mainwin/FakeEngine.h"
#include "ui/ScriptedDialogs.h"

namespace morvela::testing {

struct Window {
    ui::ScriptedDialogs dialogs;
    FakeOpener opener;
    std::unique_ptr<mainwin::Form1> form = std::make_unique<mainwin::Form1>(dialogs);

    Window() { form->openDatabase = opener.fn(); }
    // Opens with the real engine instead of the fake.
    void useRealEngine() {
        form->openDatabase = [](Workspace& ws, const std::string& name, const std::string& connect) {
            return ws.OpenDatabase(name, false, false, connect);
        };
    }

    void open(const std::u16string& path) {
        dialogs.chooseFile(path);
        form->openf_Click();
    }
    QStringList tables() const {
        QStringList out;
        for (int i = 0; i < form->List1->count(); ++i) out << form->List1->item(i)->text();
        return out;
    }
    // Selects the entry as a click or an arrow key does, which runs the choice.
    void choose(const QString& name) {
        const auto found = form->List1->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << name.toStdString();
        if (form->List1->currentItem() == found.first())
            form->List1_Click();
        else
            form->List1->setCurrentItem(found.first());
    }
    std::vector<std::u16string> messages() const { return dialogs.messages(); }
};

inline std::u16string u16(const std::string& s) { return QString::fromStdString(s).toStdU16String(); }

}  // namespace morvela::testing

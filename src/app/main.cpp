// The desktop program: the main window Form1 until it closes.
//
// Hidden options, for looking at the window without clicking through it (used by
// `make screenshot`):
//   --open PATH       open PATH as the open command would when it is chosen
//   --table NAME      then choose the table NAME from the list
//   --screenshot OUT  save a PNG of the window to OUT once it is shown, then quit
//   --timing          print how long the open, the choice and the first display took
#include <QApplication>
#include <QElapsedTimer>
#include <QLibraryInfo>
#include <QListWidget>
#include <QLocale>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <optional>

#include "mainwin/Form1.h"
#include "mainwin/RecordGrid.h"
#include "ui/qt/Look.h"
#include "ui/qt/QtDialogs.h"

namespace {

struct Options {
    QString open;
    QString table;
    QString screenshot;
    bool timing = false;
};

std::optional<Options> parseOptions(const QStringList& args) {
    Options o;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--timing")) {
            o.timing = true;
            continue;
        }
        QString* target = a == QLatin1String("--open")         ? &o.open
                          : a == QLatin1String("--table")      ? &o.table
                          : a == QLatin1String("--screenshot") ? &o.screenshot
                                                               : nullptr;
        if (!target || i + 1 >= args.size()) {
            std::fprintf(stderr,
                         "morvela: unknown or incomplete option %s\n"
                         "usage: morvela [--open PATH [--table NAME]] [--screenshot OUT.png] [--timing]\n",
                         qPrintable(a));
            return std::nullopt;
        }
        *target = args[++i];
    }
    return o;
}

// The open dialog answered once with a given path; everything else is the real seam.
class PresetOpen : public morvela::ui::QtDialogs {
public:
    explicit PresetOpen(QString path) : path_(std::move(path)) {}
    void showOpen(morvela::ui::CommonDialog& dialog) override {
        if (path_.isEmpty()) return QtDialogs::showOpen(dialog);
        dialog.FileName = path_.toStdU16String();
        path_.clear();
    }

private:
    QString path_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvela"));
    const auto options = parseOptions(QApplication::arguments());
    if (!options) return 2;

    // The standard buttons and the file dialog in Chinese, where the translations are installed.
    QTranslator qtbase;
    if (qtbase.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtbase);
    morvela::ui::installFontSubstitutions();

    PresetOpen dialogs(options->open);
    morvela::mainwin::Form1 form1(dialogs);
    dialogs.setParentWidget(&form1);
    form1.show();

    QElapsedTimer clock;
    clock.start();
    qint64 opened = 0, chosen = 0;
    if (!options->open.isEmpty()) {
        form1.openf_Click();
        opened = clock.nsecsElapsed();
        if (!options->table.isEmpty()) {
            const auto found = form1.List1->findItems(options->table, Qt::MatchFixedString);
            if (found.isEmpty()) {
                std::fprintf(stderr, "morvela: no table %s in %s\n", qPrintable(options->table),
                             qPrintable(options->open));
            } else {
                form1.List1->setCurrentItem(found.first());  // chooses it, as a click on it does
            }
        }
        chosen = clock.nsecsElapsed();
    }
    if (options->timing) {
        QApplication::processEvents();
        form1.DBGrid1->viewport()->repaint();
        const qint64 shown = clock.nsecsElapsed();
        std::fprintf(stderr, "morvela: open %.1f ms, choose (count) %.1f ms, first display %.1f ms, %d records\n",
                     opened / 1e6, (chosen - opened) / 1e6, (shown - chosen) / 1e6, form1.nn);
    }
    if (!options->screenshot.isEmpty()) {
        // Xvfb runs no window manager to carry out the maximising: fill the screen by hand.
        if (const QScreen* screen = form1.screen()) form1.setGeometry(screen->availableGeometry());
        const QString out = options->screenshot;
        QTimer::singleShot(1500, &form1, [&form1, out] {
            if (!form1.grab().save(out, "PNG")) std::fprintf(stderr, "morvela: cannot write %s\n", qPrintable(out));
            form1.close();
        });
    }
    return QApplication::exec();
}

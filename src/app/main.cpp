// SPDX-License-Identifier: MIT
// The desktop program: the main window Form1 until it closes.
//
//   morvela [FILE]    FILE is opened as if it had been chosen in the open dialog
//   morvela --help | --version
//
// Hidden options, for looking at the window without clicking through it (used by
// `make screenshot`):
//   --open PATH       open PATH as the open command would when it is chosen
//   --table NAME      then choose the table NAME from the list
//   --export OUT      then start the export, answering the save dialog with OUT
//   --screenshot OUT  save a PNG of the window to OUT once it is shown, then quit
//                     (of the settings dialog, when --export has opened it)
//   --timing          print how long the open, the choice and the first display took
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QListWidget>
#include <QLocale>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <optional>
#include <string_view>

#include "mainwin/Form1.h"
#include "mainwin/RecordGrid.h"
#include "ui/qt/Look.h"
#include "ui/qt/QtDialogs.h"

namespace {

const char* const kHelp =
    "Usage: morvela [FILE]\n"
    "Shows the tables of a Microsoft Access database (.mdb, .accdb) or of a folder of\n"
    "FoxPro or dBase tables (.dbf), lets you edit their records, and exports a table\n"
    "as a web page. The window is in Simplified Chinese.\n"
    "\n"
    "  FILE           open FILE at start, as if it had been chosen in the open dialog:\n"
    "                 an Access file, or a .dbf file standing for the folder it is in;\n"
    "                 a folder of .dbf files is opened itself\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Tables are exported from the command line by morvela-export(1).\n"
    "Report problems to <morvela@example.org>.\n";

const char* const kTryHelp = "Try 'morvela --help' for more information.\n";

bool takesValue(std::string_view option) {
    return option == "--open" || option == "--table" || option == "--export" || option == "--screenshot";
}

// Help and version are answered before the window system is touched, so that they
// work on a terminal without a display. Returns the exit status when one was asked.
std::optional<int> answerInfoOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") break;
        if (takesValue(a)) {
            ++i;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "-V" || a == "--version") {
            std::printf("morvela %s\n", MORVELA_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

struct Options {
    QString open;
    QString table;
    QString exportTo;
    QString screenshot;
    bool timing = false;
};

// The arguments that Qt leaves after taking its own (-platform, -display...).
std::optional<Options> parseOptions(const QStringList& args) {
    Options o;
    bool onlyFiles = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (onlyFiles || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
            if (!o.open.isEmpty()) {
                std::fprintf(stderr, "morvela: only one FILE can be opened (%s)\n%s", qPrintable(a), kTryHelp);
                return std::nullopt;
            }
            o.open = a;
            continue;
        }
        if (a == QLatin1String("--")) {
            onlyFiles = true;
            continue;
        }
        if (a == QLatin1String("--timing")) {
            o.timing = true;
            continue;
        }
        QString* target = a == QLatin1String("--open")         ? &o.open
                          : a == QLatin1String("--table")      ? &o.table
                          : a == QLatin1String("--export")     ? &o.exportTo
                          : a == QLatin1String("--screenshot") ? &o.screenshot
                                                               : nullptr;
        if (!target) {
            std::fprintf(stderr, "morvela: unknown option %s\n%s", qPrintable(a), kTryHelp);
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "morvela: option %s needs a value\n%s", qPrintable(a), kTryHelp);
            return std::nullopt;
        }
        *target = args[++i];
    }
    return o;
}

// The open and save dialogs answered once each with a given path, as a person choosing
// it would (the dialogs give full paths); everything else is the real seam.
class PresetDialogs : public morvela::ui::QtDialogs {
public:
    PresetDialogs(QString open, QString save) : open_(std::move(open)), save_(std::move(save)) {}
    void showOpen(morvela::ui::CommonDialog& dialog) override {
        if (!answer(open_, dialog)) {
            QtDialogs::showOpen(dialog);
            return;
        }
        // A folder stands for itself: the open command takes everything up to the last
        // "/" as the folder of the tables, which would be the folder around it.
        if (QFileInfo(QString::fromStdU16String(dialog.FileName)).isDir()) dialog.FileName += u'/';
    }
    void showSave(morvela::ui::CommonDialog& dialog) override {
        if (!answer(save_, dialog)) QtDialogs::showSave(dialog);
    }

private:
    static bool answer(QString& preset, morvela::ui::CommonDialog& dialog) {
        if (preset.isEmpty()) return false;
        dialog.FileName = QFileInfo(preset).absoluteFilePath().toStdU16String();
        preset.clear();
        return true;
    }
    QString open_;
    QString save_;
};

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = answerInfoOption(argc, argv)) return *status;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvela"));
    QApplication::setApplicationVersion(QStringLiteral(MORVELA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("org.example.morvela"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/morvela.png")));
    const auto options = parseOptions(QApplication::arguments());
    if (!options) return 2;

    // The standard buttons and the file dialog in Chinese, where the translations are installed.
    QTranslator qtbase;
    if (qtbase.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtbase);
    morvela::ui::installFontSubstitutions();

    PresetDialogs dialogs(options->open, options->exportTo);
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
    // The picture may be of a modal window that the export command opened: closing it
    // lets the command end, and the main window closes after it.
    bool exporting = false, pictureTaken = false;
    if (!options->exportTo.isEmpty()) {
        QTimer::singleShot(0, &form1, [&form1, &exporting, &pictureTaken] {
            exporting = true;
            form1.make_Click();
            exporting = false;
            if (pictureTaken) form1.close();
        });
    }
    if (!options->screenshot.isEmpty()) {
        // Xvfb runs no window manager to carry out the maximising: fill the screen by hand.
        if (const QScreen* screen = form1.screen()) form1.setGeometry(screen->availableGeometry());
        const QString out = options->screenshot;
        QTimer::singleShot(1500, &form1, [&form1, &exporting, &pictureTaken, out] {
            QWidget* const modal = QApplication::activeModalWidget();
            QWidget* const front = modal ? modal : &form1;
            if (!front->grab().save(out, "PNG")) std::fprintf(stderr, "morvela: cannot write %s\n", qPrintable(out));
            pictureTaken = true;
            if (modal) modal->close();
            if (!exporting) form1.close();
        });
    }
    return QApplication::exec();
}

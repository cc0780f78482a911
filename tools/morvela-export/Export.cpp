// SPDX-License-Identifier: MIT
// The export from the command line: the document the settings dialog writes with its
// defaults, changed by options, through the same guards as the export command. The
// questions of maketable are answered by --force; its messages go to standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "data/text/Utf.h"
#include "export/HtmlWriter.h"
#include "export/MakeTable.h"
#include "export/TableSettings.h"
#include "tools/morvela-export/Commands.h"

namespace morvela::cli {

namespace {

using exporting::TableSettings;

// The export's questions and messages on standard error, in the tool's language: the
// window's texts that maketable and the writer pass through the seam are told here in
// English, and the only question, whether to replace an existing file, is answered by
// --force.
class ConsoleDialogs : public ui::Dialogs {
public:
    ConsoleDialogs(bool force, std::string fn) : force_(force), fn_(std::move(fn)) {}
    void message(const std::u16string& text, const std::u16string&) override {
        if (text == exporting::kWriteFailed) return;  // runExport prints the cause
        std::string said = text::toUtf8(text);
        if (text.rfind(u"文件只读", 0) == 0) {
            said = fn_ + " is read-only (it has no write permission); change its permissions first";
        } else if (const std::u16string_view cannot = u"无法创建文件: "; text.rfind(cannot, 0) == 0) {
            said = "cannot create " + text::toUtf8(text.substr(cannot.size()));
        }
        std::fprintf(stderr, "morvela-export: %s\n", said.c_str());
    }
    ui::Answer question(const std::u16string&, const std::u16string&) override {
        if (force_) return ui::Answer::Yes;
        std::fprintf(stderr, "morvela-export: %s exists; give --force to replace it\n", fn_.c_str());
        return ui::Answer::No;
    }
    std::u16string passwordInput(const std::u16string&, const std::u16string&) override { return {}; }
    void showOpen(ui::CommonDialog&) override {}
    void showSave(ui::CommonDialog&) override {}

private:
    bool force_;
    std::string fn_;
};

size_t column(Recordset& rs, const std::string& text, const char* option) {
    const int i = columnIndex(rs, text);
    if (i < 0) throw UsageError(std::string(option) + ": " + noSuchColumn(rs, text));
    return static_cast<size_t>(i);
}

void applyOptions(const Args& args, Recordset& rs, TableSettings& settings) {
    if (args.has("--title")) settings.title = text::fromUtf8(args.get("--title"));
    if (args.has("--rows")) {
        const std::string rows = args.get("--rows");
        if (rows.empty() || rows.find_first_not_of("0123456789") != std::string::npos)
            throw UsageError("--rows takes a number of decimal digits");
        settings.rowsPerTable = text::fromUtf8(rows);
        try {
            (void)exporting::rowsPerTable(settings.rowsPerTable);
        } catch (const std::overflow_error&) {
            throw UsageError("--rows " + rows + " is beyond the 32-bit range");
        }
    }
    if (args.has("--columns")) {
        for (auto& c : settings.columns) c.selected = false;
        const std::string list = args.get("--columns");
        size_t start = 0;
        while (start < list.size()) {
            const size_t comma = std::min(list.find(',', start), list.size());
            settings.columns[column(rs, list.substr(start, comma - start), "--columns")].selected = true;
            start = comma + 1;
        }
    }
    for (const auto& h : args.all("--header")) {
        const size_t eq = h.find('=');
        if (eq == std::string::npos) throw UsageError("--header takes I=TEXT");
        settings.columns[column(rs, h.substr(0, eq), "--header")].header = text::fromUtf8(h.substr(eq + 1));
    }
    for (const auto& l : args.all("--link")) settings.columns[column(rs, l, "--link")].link = true;
    for (const auto& l : args.all("--no-link")) settings.columns[column(rs, l, "--no-link")].link = false;
}

// Whether the bar is shown: above 10000 records into a file while standard error is
// a terminal, unless the last of --progress and --no-progress says otherwise.
bool progressShown(const Args& args, int64_t nn, bool toStandardOutput) {
    bool shown = !toStandardOutput && nn > 10000 && ::isatty(STDERR_FILENO);
    for (const auto& [name, value] : args.options) {
        if (name == "--progress") shown = true;
        if (name == "--no-progress") shown = false;
    }
    return shown;
}

// --encoding (utf-8, or the default gb2312 / cp936) and --html5.
exporting::DocumentForm documentForm(const Args& args) {
    exporting::DocumentForm form;
    form.html5 = args.has("--html5");
    if (!args.has("--encoding")) return form;
    std::string name = args.get("--encoding");
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "utf-8" || name == "utf8")
        form.utf8 = true;
    else if (name != "gb2312" && name != "cp936" && name != "936" && name != "gbk")
        throw UsageError("--encoding takes utf-8 or gb2312, not " + args.get("--encoding"));
    return form;
}

// A bar on standard error, redrawn at each whole percent.
class ProgressBar {
public:
    ProgressBar(int64_t total, bool shown) : total_(total), shown_(shown) {}
    bool operator()(int64_t written) {
        written_ = written;
        if (!shown_) return true;
        // The total may be a guess: the bar stops at its end.
        const int percent = static_cast<int>(std::min<int64_t>(100, written * 100 / std::max<int64_t>(1, total_)));
        if (percent != percent_) {
            percent_ = percent;
            constexpr int kWidth = 40;
            const int filled = percent * kWidth / 100;
            std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                         kWidth - filled, "", percent);
            std::fflush(stderr);
        }
        return true;
    }
    void finish() const {
        if (shown_ && percent_ >= 0) std::fputc('\n', stderr);
    }
    int64_t written() const { return written_; }

private:
    int64_t total_;
    bool shown_;
    int percent_ = -1;
    int64_t written_ = 0;
};

// Ctrl-C or a termination request during the export cancels it as the progress
// dialog's Cancel does: the unfinished document is discarded, the old file kept.
std::atomic<bool> interrupted{false};
extern "C" void onInterrupt(int) { interrupted.store(true); }

class CancelOnSignals {
public:
    CancelOnSignals() {
        for (const int s : kSignals) previous_[index(s)] = std::signal(s, onInterrupt);
    }
    ~CancelOnSignals() {
        for (const int s : kSignals) std::signal(s, previous_[index(s)]);
    }

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    static size_t index(int s) { return s == SIGINT ? 0 : s == SIGTERM ? 1 : 2; }
    void (*previous_[3])(int) = {};
};

bool namesStream(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
}

// Why OUT cannot be the name of the document, or "". A name that ends in a folder
// ("out/", "..") would become a hidden ".html" inside it; a name that is not UTF-8
// would reach the file layer, which takes names as text, as another name, and a
// document would be written (with --force, replaced) under that other name.
std::string outRefusal(const std::string& out) {
    const std::string last = out.substr(out.find_last_of('/') + 1);
    if (last.empty() || last == "." || last == "..")
        return "-o " + out + " names a folder; give the name of the file to write";
    if (!validUtf8(out))
        return "-o: the name is not valid UTF-8; give the document a UTF-8 name, or write it with -o - > NAME";
    return "";
}

}  // namespace

int runExport(const Args& args) {
    if (args.positional.size() != 2 || !args.has("-o") || args.get("-o").empty()) {
        std::fputs("morvela-export: the export takes DATABASE TABLE -o OUT (see morvela-export --help)\n", stderr);
        return kUsage;
    }
    const bool toStandardOutput = args.get("-o") == "-";
    if (const std::string refused = outRefusal(args.get("-o")); !toStandardOutput && !refused.empty()) {
        std::fprintf(stderr, "morvela-export: %s\n", refused.c_str());
        return kUsage;
    }
    try {
        auto db = openDatabaseArg(args.positional[0], args);
        auto rs = db->OpenRecordset(text::fromUtf8(args.positional[1]));
        rs->MoveFirst();
        if (rs->Eof()) {
            std::fputs("morvela-export: the table has no records; nothing written\n", stderr);
            return kFailed;
        }
        // The records are counted as they are written, not walked once more before; the
        // file's own count stands in for the progress bar. By default every record goes
        // into one table.
        const int64_t guess = rs->Source().countGuess();
        TableSettings settings = exporting::loadTableSettings(*rs, INT32_MAX);
        exporting::DocumentForm form;
        try {
            applyOptions(args, *rs, settings);
            form = documentForm(args);
        } catch (const UsageError& e) {
            std::fprintf(stderr, "morvela-export: %s\n", e.what());
            return kUsage;
        }

        // Kept as typed: only the extension is completed, and not for a device or a pipe
        // (-o /dev/null writes there, not to a new /dev/null.html).
        const bool stream = !toStandardOutput && namesStream(args.get("-o"));
        const std::u16string fn = toStandardOutput ? u""
                                  : stream         ? text::fromUtf8(args.get("-o"))
                                                   : exporting::completeHtmlExtension(text::fromUtf8(args.get("-o")));
        ConsoleDialogs dialogs(args.has("--force"), text::toUtf8(fn));
        const CancelOnSignals cancelOnSignals;  // from the moment the temporary file exists
        std::unique_ptr<exporting::OutputFile> out;
        if (toStandardOutput) {
            out = std::make_unique<exporting::OutputFile>();
            try {
                out->openStandardOutput();
            } catch (const std::system_error& e) {
                throw OutputError(std::string("cannot write to standard output: ") + e.code().message());
            }
        } else {
            out = exporting::maketable(fn, dialogs);
            if (!out) return kFailed;
        }

        ProgressBar bar(guess, progressShown(args, guess, toStandardOutput));
        std::string cause;
        const auto result = exporting::writeAndClose(
            settings, *rs, exporting::kCountUnknown, *out, dialogs,
            [&bar](int64_t written) { return bar(written) && !interrupted.load(); }, &cause, form);
        bar.finish();
        if (!result) {
            std::fprintf(stderr, "morvela-export: writing %s failed: %s\n",
                         toStandardOutput ? "to standard output" : text::toUtf8(fn).c_str(), cause.c_str());
            return kFailed;
        }
        if (*result == exporting::WriteResult::Cancelled) {
            // A file keeps what it held; what went into a stream cannot be taken back.
            if (toStandardOutput || stream)
                std::fprintf(stderr, "morvela-export: interrupted; the document sent to %s is incomplete\n",
                             toStandardOutput ? "standard output" : text::toUtf8(fn).c_str());
            else
                std::fprintf(stderr, "morvela-export: interrupted; %s was not written\n", text::toUtf8(fn).c_str());
            return kFailed;
        }
        db->Close();
        if (toStandardOutput) return kOk;
        const std::string name = text::toUtf8(fn);
        if (*result == exporting::WriteResult::NothingSelected) {
            writeOut("0 records written to " + name + " (no column selected: the file is empty)\n");
        } else {
            const int64_t n = bar.written();
            writeOut(std::to_string(n) + (n == 1 ? " record" : " records") + " written to " + name + "\n");
        }
    } catch (const EngineError& e) {
        return reportEngineError(e);
    }
    return kOk;
}

}  // namespace morvela::cli

// The export from the command line: the document the settings dialog writes with its
// defaults, changed by options, through the same guards as the export command. The
// questions of maketable are answered by --force; its messages go to standard error.
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "data/text/Utf.h"
#include "export/HtmlWriter.h"
#include "export/MakeTable.h"
#include "export/TableSettings.h"
#include "tools/morvela-export/Commands.h"

namespace morvela::cli {

namespace {

using exporting::TableSettings;

class ConsoleDialogs : public ui::Dialogs {
public:
    explicit ConsoleDialogs(bool force) : force_(force) {}
    void message(const std::u16string& text, const std::u16string&) override {
        std::fprintf(stderr, "morvela-export: %s\n", text::toUtf8(text).c_str());
    }
    // The only question on this road is whether to replace an existing file.
    ui::Answer question(const std::u16string& text, const std::u16string&) override {
        if (force_) return ui::Answer::Yes;
        std::fprintf(stderr, "morvela-export: %s? no (give --force to replace it)\n", text::toUtf8(text).c_str());
        return ui::Answer::No;
    }
    std::u16string passwordInput(const std::u16string&, const std::u16string&) override { return {}; }
    void showOpen(ui::CommonDialog&) override {}
    void showSave(ui::CommonDialog&) override {}

private:
    bool force_;
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

int columnNumber(const std::string& text, size_t count, const char* option) {
    int n = -1;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || n < 0 || static_cast<size_t>(n) >= count)
        throw UsageError(std::string(option) + ": no column " + text + " (columns count from 0 to " +
                         std::to_string(count - 1) + ")");
    return n;
}

void applyOptions(const Args& args, TableSettings& settings) {
    const size_t n = settings.columns.size();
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
            settings.columns[static_cast<size_t>(columnNumber(list.substr(start, comma - start), n, "--columns"))]
                .selected = true;
            start = comma + 1;
        }
    }
    for (const auto& h : args.all("--header")) {
        const size_t eq = h.find('=');
        if (eq == std::string::npos) throw UsageError("--header takes I=TEXT");
        settings.columns[static_cast<size_t>(columnNumber(h.substr(0, eq), n, "--header"))].header =
            text::fromUtf8(h.substr(eq + 1));
    }
    for (const auto& l : args.all("--link"))
        settings.columns[static_cast<size_t>(columnNumber(l, n, "--link"))].link = true;
    for (const auto& l : args.all("--no-link"))
        settings.columns[static_cast<size_t>(columnNumber(l, n, "--no-link"))].link = false;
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
        const int percent = static_cast<int>(written * 100 / total_);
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

}  // namespace

int runExport(const Args& args) {
    if (args.positional.size() != 2 || !args.has("-o") || args.get("-o").empty()) {
        std::fputs("morvela-export: export takes DATABASE TABLE -o OUT\n", stderr);
        return kUsage;
    }
    try {
        auto db = openDatabaseArg(args.positional[0], args);
        auto rs = db->OpenRecordset(text::fromUtf8(args.positional[1]));
        rs->MoveLast();
        const int32_t nn = rs->RecordCount();
        if (nn <= 0) {
            std::fputs("morvela-export: the table has no records; nothing written\n", stderr);
            return kFailed;
        }
        TableSettings settings = exporting::loadTableSettings(*rs, nn);
        exporting::DocumentForm form;
        try {
            applyOptions(args, settings);
            form = documentForm(args);
        } catch (const UsageError& e) {
            std::fprintf(stderr, "morvela-export: %s\n", e.what());
            return kUsage;
        }

        // Kept as typed: only the extension is completed.
        const std::u16string fn = exporting::completeHtmlExtension(text::fromUtf8(args.get("-o")));
        ConsoleDialogs dialogs(args.has("--force"));
        auto out = exporting::maketable(fn, dialogs);
        if (!out) return kFailed;

        ProgressBar bar(nn, nn > 10000 && ::isatty(STDERR_FILENO));
        std::string cause;
        const auto result = exporting::writeAndClose(
            settings, *rs, nn, *out, dialogs, [&bar](int64_t written) { return bar(written); }, &cause, form);
        bar.finish();
        if (!result) {
            std::fprintf(stderr, "morvela-export: %s\n", cause.c_str());
            return kFailed;
        }
        db->Close();
        if (*result == exporting::WriteResult::NothingSelected)
            std::printf("0 records written to %s (no column selected: the file is empty)\n", text::toUtf8(fn).c_str());
        else
            std::printf("%lld records written to %s\n", static_cast<long long>(bar.written()),
                        text::toUtf8(fn).c_str());
    } catch (const EngineError& e) {
        return reportEngineError(e);
    }
    return std::fflush(stdout) == 0 ? kOk : kFailed;
}

}  // namespace morvela::cli

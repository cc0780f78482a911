// SPDX-License-Identifier: MIT
// A real browser reads an exported document: headless Chromium parses it as the page
// it declares (gb2312, or utf-8 when asked; HTML of its day or HTML5), and every cell's
// text, every header, the title and every link target must come back as the value
// they were written from. tidy finds no error in the HTML5 form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>

#include "data/text/CodePage.h"
#include "data/text/Utf.h"
#include "data/text/ValueText.h"
#include "export/HtmlWriter.h"
#include "export/MakeTable.h"
#include "export/MemoryTable.h"
#include "tests/common/Cli.h"
#include "ui/ScriptedDialogs.h"

using namespace morvela;
using namespace morvela::exporting;
namespace fs = std::filesystem;

namespace {

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string dirs = path;
    for (size_t start = 0; start <= dirs.size();) {
        const size_t colon = std::min(dirs.find(':', start), dirs.size());
        if (::access((dirs.substr(start, colon - start) + "/" + program).c_str(), X_OK) == 0) return true;
        start = colon + 1;
    }
    return false;
}

// The text of serialised DOM markup: what the serialiser escapes, unescaped.
std::string unescapeDom(std::string s) {
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", "\xC2\xA0"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities)
        for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += std::strlen(to))
            s.replace(at, std::strlen(from), to);
    return s;
}

// The browser's input stream turns CR LF into LF.
std::string asParsed(std::u16string_view v) {
    std::string s = text::toUtf8(v);
    for (size_t at = 0; (at = s.find("\r\n", at)) != std::string::npos;) s.erase(at, 1);
    return s;
}

// A table of hostile and awkward values, its settings, and the document written from
// them in a form.
struct Written {
    std::vector<std::vector<Value>> rows;
    fs::path dir;
    fs::path doc;
};

Written writeSample(const DocumentForm& form, const std::string& name) {
    const std::vector<FieldInfo> fields = {{u"Name", DataType::Text},
                                           {u"Url", DataType::Text},
                                           {u"Notes", DataType::Memo},
                                           {u"Amount", DataType::Currency}};
    const std::vector<std::vector<Value>> rows = {
        {Value(std::u16string(u"张伟 <b>&'\"")), Value(std::u16string(u"http://例子.example/路径?a=1&b='2'")),
         Value(std::u16string(u"第一行\r\n第二行")), Value(Currency{125000})},
        {Value(std::u16string(u"Zhao & <i>co</i>")), Value(std::u16string(u"javascript:alert(document.cookie)")),
         Value(std::u16string(u"\U0001F600 한국어 €")), Value(Currency{-5})},
        {Value(), Value(std::u16string()), Value(std::u16string(u"mailto:someone@example.org?subject=a&b")), Value()},
        {Value(std::u16string(u"'\"><script>alert(1)</script>")), Value(std::u16string(u"HTTPS://Example.ORG/a b")),
         Value(std::u16string(u"x")), Value(Currency{0})},
    };
    auto rs = morvela::testing::memoryRecordset(fields, rows);
    TableSettings s = loadTableSettings(*rs, 4);
    s.title = u"报表 <&>";
    s.columns[0].header = u"姓名 <1>";
    s.columns[1].link = true;
    s.rowsPerTable = u"3";

    Written w{rows, fs::temp_directory_path() / ("morvela-browser-" + std::to_string(::getpid()) + "-" + name), {}};
    fs::create_directories(w.dir);
    w.doc = w.dir / "doc.html";
    OutputFile out;
    out.open(w.doc.string());
    ui::ScriptedDialogs dialogs;
    EXPECT_EQ(writeAndClose(s, *rs, 4, out, dialogs, {}, nullptr, form), WriteResult::Written);
    return w;
}

void readsBackAsWritten(const DocumentForm& form, const std::string& name) {
    const Written w = writeSample(form, name);
    const auto& rows = w.rows;
    const fs::path& dir = w.dir;
    const fs::path& doc = w.doc;
    std::string command =
        "timeout 60 chromium --headless --disable-gpu --disable-quic --no-first-run "
        "--disable-background-networking --disable-component-update --disable-sync "
        "--user-data-dir=" +
        (dir / "profile").string() + " ";
    if (::geteuid() == 0) command += "--no-sandbox ";
    command += "--dump-dom file://" + doc.string() + " 2>/dev/null";
    const std::string dom = morvela::testing::runShell(command).out;
    fs::remove_all(dir);
    ASSERT_NE(dom.find("</html>"), std::string::npos) << "chromium gave no document:\n" << dom;

    EXPECT_EQ(dom.find("<script"), std::string::npos) << "a value became markup";
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dom, m, std::regex("<title>([^<]*)</title>")));
    EXPECT_EQ(unescapeDom(m[1]), "报表 <&>");

    std::vector<std::string> headers;
    const std::regex th("<th>([^<]*)</th>");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), th); it != std::sregex_iterator(); ++it)
        headers.push_back(unescapeDom((*it)[1]));
    EXPECT_EQ(headers,
              (std::vector<std::string>{"姓名 <1>", "Url", "Notes", "Amount", "姓名 <1>", "Url", "Notes", "Amount"}));

    // Each cell: its text, and the target when it is a link.
    struct Cell {
        std::string text;
        bool link = false;
        std::string href;
        bool operator==(const Cell&) const = default;
    };
    std::vector<Cell> cells;
    const std::regex td("<td>(<a href=\"([^\"]*)\">([^<]*)</a>|[^<]*)</td>");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), td); it != std::sregex_iterator(); ++it) {
        const auto& c = *it;
        if (c[2].matched)
            cells.push_back({unescapeDom(c[3]), true, unescapeDom(c[2])});
        else
            cells.push_back({unescapeDom(c[1]), false, {}});
    }
    std::vector<Cell> expected;
    for (const auto& row : rows) {
        for (size_t p = 0; p < row.size(); ++p) {
            const std::string v = asParsed(text::valueText(row[p]));
            const bool live = p == 1 && isSafeLink(text::valueText(row[p]));
            expected.push_back({v, live, live ? v : std::string()});
        }
    }
    ASSERT_EQ(cells.size(), expected.size()) << dom;
    for (size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(cells[i].text, expected[i].text) << "cell " << i;
        EXPECT_EQ(cells[i].link, expected[i].link) << "cell " << i;
        EXPECT_EQ(cells[i].href, expected[i].href) << "cell " << i;
    }
    EXPECT_FALSE(cells[5].link) << "a javascript: value is no link";
}

}  // namespace

TEST(Browser, ReadsEveryCellLinkAndHeaderAsWritten) {
    if (!onPath("chromium")) GTEST_SKIP() << "no chromium on PATH (scripts/install-deps installs it)";
    std::string probe;
    if (!text::encodeStrict(936, u"中", probe)) GTEST_SKIP() << "the code page 936 tables are not in the engine yet";
    // The page as it has always been, then in UTF-8, in HTML5, and both.
    readsBackAsWritten({}, "default");
    readsBackAsWritten({.utf8 = true}, "utf8");
    readsBackAsWritten({.html5 = true}, "html5");
    readsBackAsWritten({.utf8 = true, .html5 = true}, "utf8-html5");
}

TEST(Tidy, TheHtml5FormHasNoErrors) {
    if (!onPath("tidy")) GTEST_SKIP() << "no tidy on PATH (scripts/install-deps installs it)";
    for (const bool utf8 : {false, true}) {
        const Written w = writeSample({.utf8 = utf8, .html5 = true}, utf8 ? "tidy-utf8" : "tidy-936");
        // tidy knows no GBK: the 936 page is read as raw bytes.
        const auto tidy = [&](const std::string& options) {
            return morvela::testing::runShell("tidy -errors -q " + options + (utf8 ? " -utf8 " : " -raw ") +
                                              w.doc.string() + " 2>&1")
                .out;
        };
        EXPECT_EQ(tidy("--show-warnings no"), "") << (utf8 ? "utf-8" : "936");
        // Its warnings are about the link addresses the table holds (a space, an empty
        // one), never about the markup.
        const std::string warnings = tidy("");
        for (size_t at = 0, end; at < warnings.size(); at = end + 1) {
            end = std::min(warnings.find('\n', at), warnings.size());
            EXPECT_NE(warnings.substr(at, end - at).find("Warning: <a>"), std::string::npos)
                << warnings.substr(at, end - at);
        }
        fs::remove_all(w.dir);
    }
}

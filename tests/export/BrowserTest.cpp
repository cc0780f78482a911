// A real browser reads an exported document: headless Chromium parses it as the
// gb2312 page it declares, and every cell's text, every header, the title and every
// link target must come back as the value they were written from.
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

}  // namespace

TEST(Browser, ReadsEveryCellLinkAndHeaderAsWritten) {
    if (!onPath("chromium")) GTEST_SKIP() << "no chromium on PATH (scripts/install-deps installs it)";
    std::string probe;
    if (!text::encodeStrict(936, u"中", probe)) GTEST_SKIP() << "the code page 936 tables are not in the engine yet";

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

    const fs::path dir = fs::temp_directory_path() / ("morvela-browser-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path doc = dir / "doc.html";
    {
        OutputFile out;
        out.open(doc.string());
        ui::ScriptedDialogs dialogs;
        ASSERT_EQ(writeAndClose(s, *rs, 4, out, dialogs), WriteResult::Written);
    }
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

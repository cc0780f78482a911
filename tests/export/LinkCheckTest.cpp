// SPDX-License-Identifier: MIT
// Which stored values of a hyperlink column become live links: web and mail addresses,
// the empty value and references relative to the page; no other scheme, however it
// is disguised.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/Fixtures.h"
#include "data/text/Utf.h"
#include "export/HtmlWriter.h"
#include "export/LinkCheck.h"
#include "export/MemoryTable.h"

using namespace morvela;
using namespace morvela::exporting;
namespace fs = std::filesystem;

TEST(LiveLinks, WebMailAndRelativeReferencesOnly) {
    const std::vector<std::pair<std::u16string, bool>> cases = {
        // Web and mail addresses, as before.
        {u"http://a", true},
        {u"HTTPS://a", true},
        {u"  ftp://x", true},
        {u"MailTo:a@b", true},
        {u"", true},
        // References relative to the page, as sites store them.
        {u"page.html", true},
        {u"images/a.jpg", true},
        {u"news/1.asp?id=3", true},
        {u"/relative/path", true},
        {u"../up/page.htm", true},
        {u"#top", true},
        {u"?q=a:b", true},
        {u"a/b:c.html", true},
        {u"//example.org/x", true},
        {u"www.example.com", true},
        {u"   ", true},
        {u"a'onmouseover='x", true},  // escaped in the attribute, so only an odd name
        // Any other scheme, in any disguise a browser sees through.
        {u"javascript:alert(1)", false},
        {u"JavaScript:x", false},
        {u" \t javascript:x", false},
        {u"\x01javascript:x", false},
        {u"\njavascript:x", false},
        {u"java\tscript:x", false},
        {std::u16string(u"jav\0ascript:x", 13), false},
        {u"vbscript:msgbox(1)", false},
        {u"VBScript:x", false},
        {u"data:text/html,<script>x</script>", false},
        {u"  DATA:x", false},
        {u"file:///etc/passwd", false},
        {u"c:\\site\\page.html", false},
        {u"about:blank", false},
        // Near misses of the web schemes.
        {u"\thttp://a", false},
        {u"http:/a", false},
        {u"http\u200B://a", false},
    };
    for (const auto& [value, live] : cases) EXPECT_EQ(isSafeLink(value), live) << text::toUtf8(value);
}

TEST(LiveLinks, RelativeReferencesAreLiveInTheDocumentAndOtherSchemesPlain) {
    auto rs = morvela::testing::memoryRecordset(
        {{u"Url", DataType::Text, 50}},
        {{Value(std::u16string(u"news/1.asp?id=3&p=2"))}, {Value(std::u16string(u" JavaScript:alert(1)"))}});
    TableSettings s = loadTableSettings(*rs, 2);
    s.columns[0].link = true;
    const fs::path path = fs::temp_directory_path() / ("morvela-links-" + std::to_string(::getpid()) + ".html");
    OutputFile out;
    out.open(path.string());
    ASSERT_EQ(writeDocument(s, *rs, 2, out), WriteResult::Written);
    out.close();
    const std::string doc = morvela::testing::readFile(path);
    fs::remove(path);
    EXPECT_NE(doc.find("<td><a href='news/1.asp?id=3&amp;p=2'>news/1.asp?id=3&amp;p=2</a></td>\r\n"), std::string::npos)
        << doc;
    EXPECT_NE(doc.find("<td> JavaScript:alert(1)</td>\r\n"), std::string::npos) << doc;
}

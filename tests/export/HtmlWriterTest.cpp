// SPDX-License-Identifier: MIT
// The document, byte by byte, over small in-memory tables; its shapes, its failures
// and the settings it starts from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/Fixtures.h"
#include "data/text/CodePage.h"
#include "data/text/Utf.h"
#include "data/text/ValueText.h"
#include "export/Encode936.h"
#include "export/HtmlWriter.h"
#include "export/MakeTable.h"
#include "export/MemoryTable.h"
#include "export/TableSettings.h"
#include "ui/ScriptedDialogs.h"

using namespace morvela;
using namespace morvela::exporting;
using morvela::testing::memoryRecordset;
using morvela::testing::readFile;

namespace fs = std::filesystem;

namespace {

// The 936 bytes of the Chinese pieces of line 7 and of the test values.
const std::string kGongYou = "\xB9\xB2\xD3\xD0";           // 共有
const std::string kTiaoJiLu = "\xCC\xF5\xBC\xC7\xC2\xBC";  // 条记录
const std::string kZhongWen = "\xD6\xD0\xCE\xC4";          // 中文
const std::string kXingMing = "\xD0\xD5\xC3\xFB";          // 姓名

// The head of a page whose settings keep the default title, from <html> down to the <body> line,
// six line ends in all. A test that changes the title has to spell its own head out, because the
// title sits in the middle of this text.
const std::string kHeadMorvela =
    "<html>\r\n<head>\r\n<title>Morvela</title>\r\n"
    "<meta http-equiv='Content-Type' content='text/html; charset=gb2312'>\r\n</head>\r\n<body>\r\n";

// Strict encoding of one Chinese character fails when the engine has no 936 tables, so the result
// tells whether a test can compare Chinese bytes. The encoded bytes themselves are thrown away.
bool have936() {
    std::string s;
    return text::encodeStrict(936, u"共", s);
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper and the test body would run on.
#define REQUIRE_936() \
    if (!have936()) GTEST_SKIP() << "the code page 936 tables are not in the engine yet"

// Gives a test a directory of its own, a scripted dialog box and the write() helper, which leaves
// the outcome in result_ and cause_ for the test to look at. Having nothing else in the directory
// is what lets write() count entries to find leftover temporary files.
class WriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs of the test program apart, and the test's name keeps
        // the tests of one run apart.
        dir_ = fs::temp_directory_path() / ("morvela-writer-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        path_ = (dir_ / "out.html").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes through the ok button's road and returns the file's bytes. With old_ set,
    // a page of that name is there before.
    std::string write(const TableSettings& settings, Recordset& rs, int32_t nn, const Progress& progress = {}) {
        // The old page has to be on disk before the output is opened, since the tests that use it
        // ask whether a failed export leaves those bytes as they were.
        if (!old_.empty()) std::ofstream(path_, std::ios::binary) << old_;
        OutputFile out;
        out.open(path_);
        // No form is passed, so the page is written in the default one, which declares gb2312.
        // result_ stays without a value when the export fails, and cause_ then receives the
        // reason.
        result_ = writeAndClose(settings, rs, nn, out, dialogs_, progress, &cause_);
        // The directory may hold the document and nothing more: one entry if the document exists,
        // none if it does not. This runs after success, failure and cancelling alike, so every
        // test that calls write() also checks the cleaning up.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), fs::exists(path_) ? 1 : 0)
            << "a temporary file was left behind";
        // A missing file gives a marker text, so that it can be told from a file that exists but
        // is empty, which is what an export without selected columns leaves.
        return fs::exists(path_) ? readFile(path_) : std::string("<no file>");
    }

    fs::path dir_;
    std::string path_;
    ui::ScriptedDialogs dialogs_;
    std::optional<WriteResult> result_;
    std::string cause_;
    // Set by a test before it calls write(); while it is empty no page is put there first, though
    // a document from an earlier write() in the same test stays in place.
    std::string old_;
};

// Loading fills the rows-per-table box from the record count; the test's own text then replaces
// it. The text is passed on unparsed, so odd input such as "2 rows" reaches the writer as typed.
TableSettings settingsFor(Recordset& rs, std::u16string rows) {
    TableSettings s = loadTableSettings(rs, static_cast<int32_t>(rs.CountedRecords()));
    s.rowsPerTable = std::move(rows);
    return s;
}

// Record i holds i, "n" and i, "x" and i, so record 3 is 3, n3, x3. The digit is made by adding i
// to the character '0', which limits n to 9. Fewer columns cut the fields and the rows from the
// right by the same amount, keeping them in step.
std::shared_ptr<Recordset> numbered(int n, int columns = 3) {
    std::vector<FieldInfo> fields = {
        {u"Id", DataType::Long}, {u"Name", DataType::Text, 10}, {u"Note", DataType::Text, 10}};
    fields.resize(static_cast<size_t>(columns));
    std::vector<std::vector<Value>> rows;
    for (int i = 1; i <= n; ++i) {
        std::vector<Value> row = {Value(int32_t{i}), Value(u"n" + std::u16string(1, char16_t(u'0' + i))),
                                  Value(u"x" + std::u16string(1, char16_t(u'0' + i)))};
        row.resize(static_cast<size_t>(columns));
        rows.push_back(std::move(row));
    }
    return memoryRecordset(std::move(fields), std::move(rows));
}

}  // namespace

TEST_F(WriterTest, WorkedExampleOfFiveRecordsInTablesOfTwo) {
    REQUIRE_936();
    auto rs = numbered(5);
    TableSettings s = settingsFor(*rs, u"2");
    // Leaving out the middle column shows that header and cell go together: Name must vanish from
    // both, and Note must move up beside Id without taking over the values of Name.
    s.columns[1].selected = false;
    const std::string table =
        "<table border=1 align=center>\r\n<caption>Morvela</caption>\r\n<th>Id</th>\r\n<th>Note</th>\r\n";
    const auto row = [](int i) {
        return "<tr>\r\n<td>" + std::to_string(i) + "</td>\r\n<td>x" + std::to_string(i) + "</td>\r\n";
    };
    // Five records at two to a table give tables of 2, 2 and 1, with caption and headers repeated
    // in each. The count in the first line is that of the whole document, not of a table.
    const std::string expected = kHeadMorvela + "<p> " + kGongYou + "5" + kTiaoJiLu + "!!!\r\n" +  //
                                 table + row(1) + row(2) + "</table>\r\n" +                        //
                                 table + row(3) + row(4) + "</table>\r\n" +                        //
                                 table + row(5) + "</table>\r\n" + "</body>\r\n</html>\r\n";
    const std::string doc = write(s, *rs, 5);
    EXPECT_EQ(doc, expected);
    // 39 lines: 6 of head, 1 with the count, 3 times 4 to open a table, 5 times 3 for the rows
    // (<tr> and two cells), 3 to close the tables and 2 for the end of body and page.
    EXPECT_EQ(std::count(doc.begin(), doc.end(), '\n'), 39);
    EXPECT_EQ(result_, WriteResult::Written);
    EXPECT_TRUE(dialogs_.prompts().empty());
    EXPECT_TRUE(rs->Eof()) << "the writer leaves the recordset at its end";
}

TEST_F(WriterTest, HostileAndOddValuesAreEscapedAndKept) {
    REQUIRE_936();
    std::vector<FieldInfo> fields = {{u"Name", DataType::Text, 20}, {u"Url", DataType::Text, 80},
                                     {u"Memo", DataType::Memo},     {u"Amount", DataType::Currency},
                                     {u"When", DataType::Date},     {u"Pic", DataType::LongBinary}};
    // The three records mix text with markup and both kinds of quote, a null in every column, an
    // empty text, a line break inside a value, and characters that 936 lacks. Currency counts
    // ten-thousandths, so 125000 is 12.5; a date of 0.5 has no day part and prints as a time
    // alone.
    std::vector<std::vector<Value>> rows = {
        {Value(std::u16string(u"中文 <b>&'\"")), Value(std::u16string(u"http://a.example/?x=1&y='2'")),
         Value(std::u16string(u"line1\r\nline2")), Value(Currency{125000}), Value(Date{45458}), Value(Bytes{1, 2})},
        {Value(), Value(std::u16string(u"javascript:alert(1)")), Value(std::u16string(u"\U0001F600한")), Value(),
         Value(Date{0.5}), Value()},
        {Value(std::u16string(u"x")), Value(), Value(std::u16string()), Value(Currency{0}), Value(), Value(Bytes{})},
    };
    auto rs = memoryRecordset(fields, rows);
    TableSettings s = settingsFor(*rs, u"10");
    s.title = u"R&D 'x'";
    s.columns[0].header = u"姓名<1>";
    s.columns[1].link = true;
    // The binary column is switched off, so neither its header nor its values may appear in the
    // expected page below.
    s.columns[5].selected = false;

    // The title goes through the same escaping in <title> and in <caption>, hence one text for
    // both places.
    const std::string title = "R&amp;D &#39;x&#39;";
    // The address stands between single quotes in the page, so a quote in the value must become
    // &#39; or it would end the attribute early. The same escaped text serves as the address and
    // as the visible link.
    const std::string url = "http://a.example/?x=1&amp;y=&#39;2&#39;";
    // In the link column the javascript: text comes out as a plain cell, while the null in the
    // third record still gets a link, with an empty address and empty text. The emoji is one
    // reference, 128512, made from its two UTF-16 units, and the Korean letter is 54620. The line
    // break in the memo is kept as it is.
    const std::string expected =
        "<html>\r\n<head>\r\n<title>" + title + "</title>\r\n" +
        "<meta http-equiv='Content-Type' content='text/html; charset=gb2312'>\r\n</head>\r\n<body>\r\n" + "<p> " +
        kGongYou + "3" + kTiaoJiLu + "!!!\r\n" + "<table border=1 align=center>\r\n<caption>" + title +
        "</caption>\r\n" + "<th>" + kXingMing +
        "&lt;1&gt;</th>\r\n<th>Url</th>\r\n<th>Memo</th>\r\n<th>Amount</th>\r\n<th>When</th>\r\n" + "<tr>\r\n<td>" +
        kZhongWen + " &lt;b&gt;&amp;&#39;&quot;</td>\r\n<td><a href='" + url + "'>" + url +
        "</a></td>\r\n<td>line1\r\nline2</td>\r\n<td>12.5</td>\r\n<td>2024-06-15</td>\r\n" +
        "<tr>\r\n<td></td>\r\n<td>javascript:alert(1)</td>\r\n<td>&#128512;&#54620;</td>\r\n<td></td>\r\n<td>12:00:00</"
        "td>\r\n" +
        "<tr>\r\n<td>x</td>\r\n<td><a href=''></a></td>\r\n<td></td>\r\n<td>0</td>\r\n<td></td>\r\n" +
        "</table>\r\n</body>\r\n</html>\r\n";
    EXPECT_EQ(write(s, *rs, 3), expected);
}

// Four records in tables of two end exactly on a table's last row, so the page must close after
// the second table and not open an empty third one.
TEST_F(WriterTest, OneLinkColumnInTablesThatDivideTheCount) {
    REQUIRE_936();
    auto rs = memoryRecordset({{u"Site", DataType::Text, 40}, {u"Id", DataType::Long}},
                              {{Value(std::u16string(u"http://a/")), Value(int32_t{1})},
                               {Value(std::u16string(u"HTTPS://B/")), Value(int32_t{2})},
                               {Value(std::u16string(u"  ftp://c/")), Value(int32_t{3})},
                               {Value(std::u16string(u"mailto:d@e")), Value(int32_t{4})}});
    TableSettings s = settingsFor(*rs, u"2");
    // The flag comes from loading, not from the test. It is decided by the first record, yet it
    // applies to the whole column, so the later cells with other schemes become links as well.
    ASSERT_TRUE(s.columns[0].link) << "the first record starts with http://";
    s.columns[1].selected = false;
    const std::string table = "<table border=1 align=center>\r\n<caption>Morvela</caption>\r\n<th>Site</th>\r\n";
    // The value is used unchanged in both places: the capitals of HTTPS and the two spaces before
    // ftp stay in the address and in the text.
    const auto cell = [](const std::string& v) { return "<tr>\r\n<td><a href='" + v + "'>" + v + "</a></td>\r\n"; };
    EXPECT_EQ(write(s, *rs, 4), kHeadMorvela + "<p> " + kGongYou + "4" + kTiaoJiLu + "!!!\r\n" + table +
                                    cell("http://a/") + cell("HTTPS://B/") + "</table>\r\n" + table +
                                    cell("  ftp://c/") + cell("mailto:d@e") + "</table>\r\n</body>\r\n</html>\r\n");
}

TEST_F(WriterTest, TablesHoldRRecordsAndTheLastTheRest) {
    struct Shape {
        int records;
        std::u16string rows;
        std::vector<int> tables;
    };
    // Zero, an empty box and a negative number all give one record to a table. Halves round to the
    // even number: "2.5" is 2, so five records split 2, 2, 1, and "3.5" is 4, giving 4 and 1. A
    // number above the record count, as 7 for five records, gives a single table.
    const std::vector<Shape> shapes = {
        {3, u"3", {3}},       {3, u"2", {2, 1}},   {4, u"2", {2, 2}},     {2, u"5", {2}},
        {3, u"0", {1, 1, 1}}, {3, u"", {1, 1, 1}}, {3, u"-4", {1, 1, 1}}, {5, u"2.5", {2, 2, 1}},
        {5, u"3.5", {4, 1}},  {1, u"1", {1}},      {5, u"007", {5}},      {6, u"2 rows", {2, 2, 2}},
    };
    for (const auto& shape : shapes) {
        auto rs = numbered(shape.records, 1);
        const std::string doc = write(settingsFor(*rs, shape.rows), *rs, shape.records);
        std::vector<int> tables;
        std::string ids;
        // Walks the document by its line ends. The line's start is one past the previous '\n', or
        // 0 for the first line, and at then steps over the two characters of the line end so that
        // the search moves on.
        for (size_t at = 0; (at = doc.find("\r\n", at)) != std::string::npos;) {
            const size_t start = doc.rfind('\n', at - 1) == std::string::npos ? 0 : doc.rfind('\n', at - 1) + 1;
            const std::string line = doc.substr(start, at - start);
            at += 2;
            if (line == "<table border=1 align=center>") tables.push_back(0);
            // Adds to the table opened last, which relies on a table line having come before the
            // first row.
            if (line == "<tr>") ++tables.back();
            // The 9 is the length of <td> and </td> together, so "<td>3</td>" yields "3". With one
            // column there is one such line to a record, and ids lists the records in document
            // order.
            if (line.rfind("<td>", 0) == 0) ids += line.substr(4, line.size() - 9) + ",";
        }
        std::string expectedIds;
        for (int i = 1; i <= shape.records; ++i) expectedIds += std::to_string(i) + ",";
        EXPECT_EQ(tables, shape.tables) << shape.records << " records, rows per table \"" << text::toUtf8(shape.rows)
                                        << "\"";
        EXPECT_EQ(ids, expectedIds) << "every record once, in order";
    }
}

// Choosing no column is an outcome of its own, not a failure: the file is there with no bytes in
// it, the result has a value, and the user is shown nothing.
TEST_F(WriterTest, NoSelectedColumnLeavesAnEmptyFileAndNoMessage) {
    auto rs = numbered(3);
    TableSettings s = settingsFor(*rs, u"3");
    for (auto& c : s.columns) c.selected = false;
    EXPECT_EQ(write(s, *rs, 3), "");
    EXPECT_EQ(result_, WriteResult::NothingSelected);
    EXPECT_TRUE(dialogs_.prompts().empty());
}

TEST_F(WriterTest, RowsBeyondTheRangeFailAndTheOldPageStays) {
    auto rs = numbered(3, 2);
    // 2147483648 is one more than a 32-bit integer holds, so reading the box throws. The first
    // call starts with no page under the name, the second with an old one; the failure must leave
    // either state as it was.
    EXPECT_EQ(write(settingsFor(*rs, u"2147483648"), *rs, 3), "<no file>") << "no half document under the name";
    // Forgets the message of the first failure, so that the list checked below holds just the one
    // from the second.
    dialogs_.clear();
    old_ = "<html>the old page</html>";
    EXPECT_EQ(write(settingsFor(*rs, u"2147483648"), *rs, 3), old_);
    EXPECT_FALSE(result_.has_value());
    EXPECT_EQ(dialogs_.messages(), std::vector<std::u16string>{kWriteFailed});
    EXPECT_EQ(dialogs_.prompts()[0].caption, ui::kAppTitle);
    EXPECT_NE(cause_.find("rows per table"), std::string::npos) << cause_;
}

TEST_F(WriterTest, AnEngineErrorLeavesTheOldPage) {
    std::shared_ptr<morvela::testing::MemoryTable> table;
    auto rs = memoryRecordset({{u"Id", DataType::Long}},
                              {{Value(int32_t{1})}, {Value(int32_t{2})}, {Value(int32_t{3})}}, &table);
    const TableSettings s = settingsFor(*rs, u"3");
    // Set after the settings are loaded, so the error can strike only during the export and not
    // while the columns are being set up.
    table->failAtRow = 1;
    old_ = "old page\r\n";
    EXPECT_EQ(write(s, *rs, 3), old_);
    EXPECT_EQ(dialogs_.messages(), std::vector<std::u16string>{kWriteFailed});
    EXPECT_NE(cause_.find("damaged record"), std::string::npos);
}

TEST_F(WriterTest, AFullDiskIsReportedNotSwallowed) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full on this system";
    auto rs = numbered(3);
    OutputFile out;
    // Linux offers /dev/full as a device on which every write fails for lack of space. It lies
    // outside the test's directory, so the output is opened here directly and not through write().
    out.open("/dev/full");
    const auto result = writeAndClose(settingsFor(*rs, u"3"), *rs, 3, out, dialogs_, {}, &cause_);
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(dialogs_.messages(), std::vector<std::u16string>{kWriteFailed});
    // The failure path has to close the output too, or the file would stay open after the message.
    EXPECT_FALSE(out.isOpen());
    EXPECT_NE(cause_.find("space"), std::string::npos) << cause_;
}

TEST_F(WriterTest, CancellingRemovesTheUnfinishedDocument) {
    auto rs = numbered(5);
    int64_t seen = 0;
    // The callback receives the number of records written so far and stops the export by returning
    // false. It does so at 2, and since seen is still 2 afterwards, no later record was reported.
    write(settingsFor(*rs, u"2"), *rs, 5, [&seen](int64_t written) {
        seen = written;
        return written < 2;
    });
    EXPECT_EQ(result_, WriteResult::Cancelled);
    EXPECT_EQ(seen, 2);
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_TRUE(dialogs_.prompts().empty());
}

TEST_F(WriterTest, ASecondExportStartsAgainFromTheFirstRecord) {
    auto rs = numbered(4);
    const TableSettings s = settingsFor(*rs, u"3");
    const std::string first = write(s, *rs, 4);
    // The first export left the recordset at its end and this moves it elsewhere again. The second
    // document can equal the first only if the writer goes back to the first record itself. It
    // also replaces the file the first one left.
    rs->Move(2);
    EXPECT_EQ(write(s, *rs, 4), first);
    EXPECT_NE(first.find("<td>1</td>"), std::string::npos);
}

TEST(RowsPerTable, ReadsTheBoxAsANumber) {
    // Blanks are skipped even between digits, so " 1 2" is 12, and reading stops at the first
    // character that cannot belong to a number. An exponent counts when it has digits: "1e3" is
    // 1000 but "1e" is 1. Text without a number gives 0. The range is tested after rounding, so
    // 2147483647.4 still fits.
    const std::vector<std::pair<std::u16string, int32_t>> cases = {
        {u"", 0},
        {u"5", 5},
        {u"007", 7},
        {u"2.5", 2},
        {u"3.5", 4},
        {u"2.51", 3},
        {u"-3", -3},
        {u"5 word", 5},
        {u" 1 2", 12},
        {u"1e3", 1000},
        {u"abc", 0},
        {u"-", 0},
        {u"2147483647", 2147483647},
        {u"-2147483648", INT32_MIN},
        {u"2147483647.4", 2147483647},
        {u"1e", 1},
    };
    for (const auto& [t, n] : cases) EXPECT_EQ(rowsPerTable(t), n) << text::toUtf8(t);
    // One past either end of the 32-bit range, a number far beyond it, and an exponent too large
    // even for a double: all must throw the same exception and not wrap round or be clamped.
    for (const std::u16string t : {u"2147483648", u"99999999999999999999", u"-2147483649", u"1e999"})
        EXPECT_THROW(rowsPerTable(t), std::overflow_error) << text::toUtf8(t);
}

TEST(TableSettingsLoad, StartsFromNamesAllCheckedAndTheLinkRule) {
    std::vector<FieldInfo> fields = {
        {u"Upper", DataType::Text}, {u"Secure", DataType::Text}, {u"Spaced", DataType::Text},
        {u"Notes", DataType::Memo}, {u"Blank", DataType::Text},  {u"Nothing", DataType::Text},
        {u"Exact", DataType::Text}, {u"Short", DataType::Text},  {u"Num", DataType::Long}};
    auto rs = memoryRecordset(
        fields, {{Value(std::u16string(u"HTTP://X")), Value(std::u16string(u"https://x")),
                  Value(std::u16string(u" http://x")), Value(std::u16string(u"http://x")), Value(std::u16string()),
                  Value(), Value(std::u16string(u"http://")), Value(std::u16string(u"http:/")), Value(int32_t{1})},
                 {Value(std::u16string(u"x")), Value(std::u16string(u"http://x")), Value(std::u16string(u"http://x")),
                  Value(), Value(std::u16string(u"http://x")), Value(std::u16string(u"http://x")), Value(), Value(),
                  Value(int32_t{2})}});
    // Starts on the second record, so that the load has to return to the first one by itself
    // before it reads any value.
    rs->MoveNext();
    const TableSettings s = loadTableSettings(*rs, 25);
    std::vector<bool> links;
    for (size_t i = 0; i < s.columns.size(); ++i) {
        EXPECT_EQ(s.columns[i].header, fields[i].name);
        EXPECT_TRUE(s.columns[i].selected);
        links.push_back(s.columns[i].link);
    }
    // Only Upper and Exact qualify: the prefix is matched without regard to case and needs nothing
    // after it. https, a leading space, a memo, an empty or null value, "http:/" and a number do
    // not.
    EXPECT_EQ(links, (std::vector<bool>{true, false, false, false, false, false, true, false, false}));
    EXPECT_EQ(s.title, u"Morvela");
    // The box takes the count passed to the load, 25, and not the two records the table really
    // has.
    EXPECT_EQ(s.rowsPerTable, u"25");
    EXPECT_EQ(rs->AbsolutePosition(), 0) << "Load leaves the recordset on its first record";
}

TEST(TableSettingsLoad, AFailureKeepsWhatWasFilled) {
    // No first record: reading the text field's value fails after its item is added.
    auto rs = memoryRecordset({{u"Num", DataType::Long}, {u"Name", DataType::Text}, {u"More", DataType::Text}}, {});
    // Owned by the test and filled in place by this form of the load, so what was added before the
    // exception can still be examined.
    TableSettings s;
    EXPECT_THROW(loadTableSettings(*rs, 0, s), EngineError);
    // Num needs no value read and passes; Name is added and then fails on its value; More is not
    // reached. The rows-per-table box is filled after the columns, so it is still empty.
    ASSERT_EQ(s.columns.size(), 2u);
    EXPECT_EQ(s.columns[1].header, u"Name");
    EXPECT_FALSE(s.columns[1].link);
    EXPECT_TRUE(s.rowsPerTable.empty());
}

namespace {

// Enough records for the document to pass through the writer in many batches.
constexpr int kManyRecords = 30000;

// The tag is the number in angle brackets, so every row needs escaping. A caller that wants to
// make a record fail passes source to get hold of the table behind the recordset.
std::shared_ptr<Recordset> many(std::shared_ptr<morvela::testing::MemoryTable>* source = nullptr) {
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < kManyRecords; ++i)
        rows.push_back({Value(int32_t{i}), Value(std::u16string(u"<") + text::fromUtf8(std::to_string(i)) + u">")});
    return memoryRecordset({{u"Id", DataType::Long}, {u"Tag", DataType::Text}}, std::move(rows), source);
}

// The rows from number from up to, but not including, number to, in the bytes the writer should
// give.
std::string manyRows(int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i)
        s += "<tr>\r\n<td>" + std::to_string(i) + "</td>\r\n<td>&lt;" + std::to_string(i) + "&gt;</td>\r\n";
    return s;
}

}  // namespace

TEST_F(WriterTest, ALongDocumentArrivesWholeAndInOrder) {
    REQUIRE_936();
    auto rs = many();
    const std::string doc = write(settingsFor(*rs, u"30000"), *rs, kManyRecords);
    const std::string head =
        kHeadMorvela + "<p> " + kGongYou + std::to_string(kManyRecords) + kTiaoJiLu + "!!!\r\n" +
        "<table border=1 align=center>\r\n<caption>Morvela</caption>\r\n<th>Id</th>\r\n<th>Tag</th>\r\n";
    // Compared inside EXPECT_TRUE because the document runs to about 1.36 million bytes, and
    // EXPECT_EQ would print both texts on a difference.
    EXPECT_TRUE(doc == head + manyRows(0, kManyRecords) + "</table>\r\n</body>\r\n</html>\r\n")
        << "document of " << doc.size() << " bytes differs";
}

TEST_F(WriterTest, AFailureLateInALongDocumentLeavesTheOldPage) {
    std::shared_ptr<morvela::testing::MemoryTable> table;
    auto rs = many(&table);
    const TableSettings s = settingsFor(*rs, u"30000");
    table->failAtRow = 25000;  // after several blocks have gone to the file
    old_ = "old page\r\n";
    EXPECT_EQ(write(s, *rs, kManyRecords), old_);
    EXPECT_FALSE(result_.has_value());
    EXPECT_EQ(dialogs_.messages(), std::vector<std::u16string>{kWriteFailed});
}

TEST_F(WriterTest, CancellingALongDocumentLeavesNoFile) {
    auto rs = many();
    // The export ends at the first report of 20000 records or more, when many tables of 100 are
    // already complete; the finished part must not remain as a file either.
    write(settingsFor(*rs, u"100"), *rs, kManyRecords, [](int64_t written) { return written < 20000; });
    EXPECT_EQ(result_, WriteResult::Cancelled);
    EXPECT_FALSE(fs::exists(path_));
}

// With this much output the device can refuse a write while rows are still being produced, not
// just when the last bytes are flushed at closing. Either way there must be exactly one message.
TEST_F(WriterTest, AFullDiskInALongDocumentIsReported) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full on this system";
    auto rs = many();
    OutputFile out;
    out.open("/dev/full");
    const auto result = writeAndClose(settingsFor(*rs, u"30000"), *rs, kManyRecords, out, dialogs_, {}, &cause_);
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(dialogs_.messages(), std::vector<std::u16string>{kWriteFailed});
}

TEST_F(WriterTest, AHugeValueKeepsCharactersWholeAcrossEncodingChunks) {
    // Pairs placed on every boundary the encoder cuts text at.
    std::u16string memo;
    for (const size_t boundary : {size_t{26214}, size_t{65536}, size_t{131072}}) {
        // Fills up to one unit before the boundary, so the pair's first half is the last unit
        // before a cut there and its second half the first unit after. For 26214 that is 26213
        // letters, with the pair at 26213 and 26214. The boundaries must rise, or the unsigned
        // subtraction would wrap.
        memo.append(boundary - 1 - memo.size(), u'a');
        memo += u"\U0001F600";
    }
    memo += u"<end>";
    auto rs = memoryRecordset({{u"Memo", DataType::Memo}}, {{Value(memo)}});
    const std::string doc = write(settingsFor(*rs, u"1"), *rs, 1);
    size_t pairs = 0;
    for (size_t at = 0; (at = doc.find("&#128512;", at)) != std::string::npos; ++at) ++pairs;
    EXPECT_EQ(pairs, 3u);
    // 65533 is the reference the encoder gives for half a pair, so finding one would show that a
    // cut went through a character.
    EXPECT_EQ(doc.find("&#65533;"), std::string::npos) << "a pair was split";
    EXPECT_NE(doc.find("&#128512;&lt;end&gt;</td>"), std::string::npos);
}

// A link column's cells link to their text whatever the kind of value; a text that
// names a scheme (a time's "12:00:00") stays a plain cell.
TEST_F(WriterTest, ALinkColumnOfAnyKindLinksItsValuesText) {
    REQUIRE_936();
    auto rs = memoryRecordset({{u"Id", DataType::Long}, {u"Price", DataType::Currency}, {u"Day", DataType::Date},
                               {u"Ok", DataType::Boolean}, {u"Pic", DataType::LongBinary}},
                              {{Value(int32_t{42}), Value(Currency{125000}), Value(Date{45458}), Value(true),
                                Value(Bytes{1, 2})},
                               {Value(), Value(), Value(Date{0.5}), Value(), Value()}});
    TableSettings s = settingsFor(*rs, u"10");
    // Loading marks text columns only, so the flags are set by hand here to reach the other kinds
    // of value.
    for (auto& c : s.columns) c.link = true;
    const auto link = [](const std::string& v) { return "<td><a href='" + v + "'>" + v + "</a></td>\r\n"; };
    const std::string bytes = "[\xB6\xFE\xBD\xF8\xD6\xC6\xCA\xFD\xBE\xDD 2 \xD7\xD6\xBD\xDA]";
    const std::string doc = write(s, *rs, 2);
    // Nulls become links with empty address and text whatever the column's type. The binary
    // value's text carries its length, 2, and is used as the address like the rest.
    EXPECT_NE(doc.find("<tr>\r\n" + link("42") + link("12.5") + link("2024-06-15") + link("True") + link(bytes) +
                       "<tr>\r\n" + link("") + link("") + "<td>12:00:00</td>\r\n" + link("") + link("") +
                       "</table>"),
              std::string::npos)
        << doc;
}

TEST_F(WriterTest, EveryTypeOfValueGetsItsTextFormInTheCell) {
    Guid guid;
    guid.bytes[0] = 0xAB;
    Decimal decimal;
    decimal.magnitude = 12345;
    decimal.scale = 3;
    decimal.negative = true;
    const std::vector<Value> values = {
        Value(true), Value(uint8_t{7}),    Value(int16_t{-3}), Value(int32_t{42}), Value(Currency{15000}), Value(2.5f),
        Value(1e20), Value(Date{45458.5}), Value(guid),        Value(decimal),     Value(Bytes{1, 2, 3})};
    std::vector<FieldInfo> fields;
    // Every field is declared Long whatever its value is, so the cells can match only if the
    // writer goes by the kind of the value and not by the field's type.
    for (size_t i = 0; i < values.size(); ++i)
        fields.push_back({u"F" + text::fromUtf8(std::to_string(i)), DataType::Long});
    auto rs = memoryRecordset(fields, {values});
    const std::string doc = write(settingsFor(*rs, u"1"), *rs, 1);
    std::string cells;
    for (const auto& v : values) {
        const std::u16string t = text::valueText(v);
        // The buffer has room for the longest output of every unit; the encoder returns the end of
        // what it wrote, and the resize cuts the text there.
        std::string bytes(t.size() * encode936::kMaxBytesPerUnit, '\0');
        bytes.resize(static_cast<size_t>(encode936::fromUtf16Le(t.data(), t.size(), true, bytes.data()) - bytes.data()));
        cells += "<td>" + bytes + "</td>\r\n";
    }
    EXPECT_NE(doc.find("<tr>\r\n" + cells + "</table>"), std::string::npos) << doc;
    // The cells above are built with the program's own text and encoding functions, so an error in
    // those could pass unseen. These two are spelled out instead: magnitude 12345 with scale 3 and
    // a minus sign is -12.345, and three bytes show as a length of 3.
    EXPECT_NE(doc.find("<td>-12.345</td>\r\n<td>[\xB6\xFE\xBD\xF8\xD6\xC6\xCA\xFD\xBE\xDD 3 \xD7\xD6\xBD\xDA]</td>"),
              std::string::npos);
}

// SPDX-License-Identifier: MIT
// Edits of FoxPro tables at the edges of what their fields hold: numbers wider than a
// double keeps, a Varchar left blank, fields that an index names by the long name a
// database container gives them, and tables reached through symbolic links. Each on the
// smallest table that shows it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "data/Engine.h"
#include "data/text/Utf.h"
#include "data/text/ValueParse.h"
#include "tests/data/edit/EditSupport.h"
#include "tests/data/xbase/DbfBuilder.h"

using namespace morvela;
using namespace morvela::testing;
namespace fs = std::filesystem;

namespace {

std::shared_ptr<Database> openDir(const fs::path& dir) {
    return DBEngine::Workspaces(0)->OpenDatabase(dir.string() + "/", false, false, "FoxPro 2.6");
}

// The refusal's message, or "" when the edit was written.
std::string refusalOf(const fs::path& dir, const std::u16string& table, int col, const std::u16string& text) {
    try {
        setCellOf(openDir(dir), table, 0, col, text);
    } catch (const EngineError& e) {
        return e.what();
    }
    return "";
}

std::map<std::string, std::string> filesOf(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& f : fs::directory_iterator(dir)) out[f.path().filename().string()] = readFile(f.path());
    return out;
}

// The one record's bytes of a table built by DbfSpec (after the 0x0D, the padding).
std::string recordOf(const fs::path& dbf, size_t fields, size_t padding, size_t length) {
    return readFile(dbf).substr(32 + 32 * fields + 1 + padding, length);
}

std::vector<std::string> journalsIn(const std::vector<fs::path>& folders) {
    std::vector<std::string> out;
    for (const auto& folder : folders)
        for (const auto& f : fs::directory_iterator(folder))
            if (f.path().string().ends_with("-journal")) out.push_back(f.path().string());
    return out;
}

// A FoxPro single index whose key expression names one field.
std::string idxOn(const std::string& expression) {
    std::string s(1024, '\0');
    s.replace(16, expression.size(), expression);
    return s;
}

}  // namespace

// N and F fields hold their numbers as decimal text, up to 20 digits: what is typed is
// written digit for digit (a double would turn 99999999999999999999 into 1e20, too wide
// for the field, and 12345678901234567 into ...568), rounded half away from zero to the
// field's decimals as FoxPro rounds.
TEST(XbaseEditEdges, WideNumberFieldsKeepEveryDigitTyped) {
    TempDir dir;
    const DbfSpec spec{.fields = {{"BIG", 'N', 20},
                                  {"MONEY", 'N', 20, 4},
                                  {"SMALL", 'N', 5, 2},
                                  {"FLT", 'F', 20, 18},
                                  {"NARROW", 'N', 4, 2}},
                       .records = {" " + std::string(69, ' ')}};
    writeFile(dir.path() / "t.dbf", spec.bytes());
    const size_t offsets[] = {1, 21, 41, 46, 66};
    struct Case {
        int col;
        const char16_t* text;
        const char* stored;  // the field's bytes; nullptr: refused as too wide
    };
    const Case cases[] = {
        {0, u"99999999999999999999", "99999999999999999999"},
        {0, u"-9999999999999999999", "-9999999999999999999"},
        {0, u"12345678901234567", "   12345678901234567"},
        {0, u"1E19", "10000000000000000000"},
        {0, u"100000000000000000000", nullptr},
        {1, u"999999999999999.9999", "999999999999999.9999"},
        {1, u"-12345678901234.56785", "-12345678901234.5679"},
        {1, u"-0.00004", "              0.0000"},
        {2, u"2.675", " 2.68"},
        {2, u"-1.005", "-1.01"},
        {2, u"99.995", nullptr},
        {3, u"9.999999999999999999", "9.999999999999999999"},
        {3, u"-.5", "-.500000000000000000"},
        {4, u"0.005", "0.01"},
        {4, u"-0.005", "-.01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::toUtf8(c.text));
        const std::string before = readFile(dir.path() / "t.dbf");
        const std::string message = refusalOf(dir.path(), u"t", c.col, c.text);
        const std::string record = recordOf(dir.path() / "t.dbf", spec.fields.size(), 0, 70);
        const size_t width = spec.fields[static_cast<size_t>(c.col)].length;
        if (!c.stored) {
            EXPECT_EQ(message.rfind("数值太大", 0), 0u) << message;
            EXPECT_EQ(readFile(dir.path() / "t.dbf"), before);
            continue;
        }
        ASSERT_EQ(message, "");
        EXPECT_EQ(record.substr(offsets[c.col], width), c.stored);
        // Read back as the double nearest to the digits stored.
        auto rs = openDir(dir.path())->OpenRecordset(u"t");
        EXPECT_EQ(rs->Fields()(c.col).Value(), Value(std::strtod(c.stored, nullptr)));
    }
}

// A Varchar left blank is one of length 0: its length bit set and its last byte 0. Blanks
// alone with the bit left as the old value had it read as the width in spaces.
TEST(XbaseEditEdges, BlankVarcharIsEmptyNotTheWidthInSpaces) {
    TempDir dir;
    // NAME takes bit 0 (its length), NOTE bits 1 (length) and 2 (null); both hold 3 bytes.
    const DbfSpec spec{.version = 0x32,
                       .fields = {{"NAME", 'V', 10}, {"NOTE", 'V', 10, 0, 0x02}, {"_NullFlags", '0', 1, 0, 0x05}},
                       .records = {std::string(" abc      \x03xyz      \x03\x03", 22)},
                       .headerPadding = 263};
    writeFile(dir.path() / "t.dbf", spec.bytes());
    const auto record = [&] { return recordOf(dir.path() / "t.dbf", 3, 263, 22); };
    const auto shown = [&](int col) { return openDir(dir.path())->OpenRecordset(u"t")->Fields()(col).Value(); };

    EXPECT_EQ(setCellOf(openDir(dir.path()), u"t", 0, 0, u""), Value(std::u16string()));
    EXPECT_EQ(record().substr(1, 10), std::string(9, ' ') + '\0');
    EXPECT_EQ(record()[21] & 0x01, 0x01);
    // The full width clears the bit; blank again sets it.
    EXPECT_EQ(setCellOf(openDir(dir.path()), u"t", 0, 0, u"0123456789"), Value(std::u16string(u"0123456789")));
    EXPECT_EQ(record()[21] & 0x01, 0);
    {
        auto rs = openDir(dir.path())->OpenRecordset(u"t");
        rs->Edit();
        rs->Fields()(0).SetValue(Null{});
        rs->Update();
    }
    EXPECT_EQ(shown(0), Value(std::u16string()));
    EXPECT_EQ(record().substr(1, 10), std::string(9, ' ') + '\0');
    // A field that may hold Null takes it in its null bit, its bytes left as they are.
    EXPECT_EQ(setCellOf(openDir(dir.path()), u"t", 0, 1, u""), Value(Null{}));
    EXPECT_EQ(record().substr(11, 10), std::string("xyz      \x03", 10));
    EXPECT_EQ(record()[21] & 0x04, 0x04);
    EXPECT_EQ(shown(0), Value(std::u16string()));
}

// A table of a Visual FoxPro database keeps the first ten bytes of a long field name;
// its indexes use the long name. Such fields are refused like any indexed field, and the
// index file is left alone by the edits of the others.
TEST(XbaseEditEdges, FieldsIndexedUnderTheirLongNamesAreNotWritten) {
    {
        // A compact index the .inf names, keyed on contact_type_id.
        const std::string idx = [] {
            std::string s(1024, '\0');
            s[14] = '\x20';
            s.replace(512, 15, "contact_type_id");
            return s;
        }();
        struct Case {
            uint8_t version;
            int padding;          // the Visual FoxPro backlink
            const char* refused;  // per column: 1 when the edit is refused
        };
        // Visual FoxPro: CONTACT_TY and CONTACT_T2 (a long name cut, made unique by its
        // digit) may be contact_type_id; CONTACT, shorter than ten bytes, is not cut.
        // FoxPro 2.x has no long names.
        const Case cases[] = {{0x30, 263, "1100"}, {0x03, 0, "0000"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.version);
            TempDir dir;
            const DbfSpec spec{
                .version = c.version,
                .fields = {{"CONTACT_TY", 'C', 2}, {"CONTACT_T2", 'C', 2}, {"CONTACT", 'C', 2}, {"NAME", 'C', 2}},
                .records = {" 1122abcd"},
                .headerPadding = c.padding};
            writeFile(dir.path() / "t.dbf", spec.bytes());
            writeFile(dir.path() / "t.inf", "IDX1=t.idx\r\n");
            writeFile(dir.path() / "t.idx", idx);
            for (int col = 0; col < 4; ++col) {
                SCOPED_TRACE(col);
                const std::string message = refusalOf(dir.path(), u"t", col, u"7");
                EXPECT_EQ(message, c.refused[col] == '1' ? "此列有索引,不能修改" : "");
                EXPECT_EQ(readFile(dir.path() / "t.idx"), idx);
            }
        }
    }
    MORVELA_REQUIRE_SHARED();
    // The tables as a database container left them: contacts.CONTACT_TY and
    // types.CONTACT_TY are contact_type_id, on which both .cdx files have a tag.
    TempDir dir;
    copyFixture(fixturesDir() / "dbf" / "vfp-foxprodb", dir.path());
    const std::map<std::string, std::string> before = filesOf(dir.path());
    EXPECT_EQ(refusalOf(dir.path(), u"types", 0, u"7"), "此列有索引,不能修改");
    EXPECT_EQ(refusalOf(dir.path(), u"contacts", 20, u"7"), "此列有索引,不能修改");
    EXPECT_TRUE(filesOf(dir.path()) == before) << "a refused edit changed a file";
    EXPECT_EQ(refusalOf(dir.path(), u"contacts", 1, u"Ann"), "");
    EXPECT_EQ(readFile(dir.path() / "contacts.CDX"), before.at("contacts.CDX"));
}

// A memo pointer kept as digits in a field too narrow for the block the memo would go to
// (a one-digit field, the memo file ten blocks long): refused before either file changes,
// not after the memo file has grown.
TEST(XbaseEditEdges, AMemoBlockTooLongForItsPointerFieldIsRefusedBeforeTheMemoFileGrows) {
    TempDir dir;
    std::vector<uint32_t> blocks;
    std::string fpt = fptFile(64, {"old"}, blocks);
    ASSERT_EQ(blocks, std::vector<uint32_t>{8});
    fpt.resize(640, '\0');
    writeFile(dir.path() / "t.fpt", fpt);
    const DbfSpec spec{.version = 0xF5, .fields = {{"NAME", 'C', 2}, {"NOTE", 'M', 1}}, .records = {" ab8"}};
    writeFile(dir.path() / "t.dbf", spec.bytes());
    EXPECT_EQ(openDir(dir.path())->OpenRecordset(u"t")->Fields()(1).Value(), Value(std::u16string(u"old")));
    EXPECT_EQ(refusalOf(dir.path(), u"t", 1, u"new"), "备注文件太大,不能再写入");
    EXPECT_EQ(readFile(dir.path() / "t.fpt"), fpt);
    EXPECT_EQ(readFile(dir.path() / "t.dbf"), spec.bytes());
}

// A folder whose tables are symbolic links to files kept elsewhere (a folder of links to
// the tables of several applications, say). The table is the file a link leads to: its
// memo file and indexes are those beside that file (and the indexes beside the link,
// which FoxPro opening the link would use), and an edit's journal lies beside the file,
// so that a crash is put right whichever name opens the table next.
TEST(XbaseEditEdges, ALinkedTableIsTheFileItLeadsToWithItsMemoIndexesAndJournal) {
    TempDir dir;
    const fs::path real = dir.path() / "real", view = dir.path() / "view";
    fs::create_directory(real);
    fs::create_directory(view);
    std::vector<uint32_t> blocks;
    writeFile(real / "t.fpt", fptFile(64, {"memo of t"}, blocks));
    const std::string pointer = std::to_string(blocks[0]);
    const DbfSpec spec{.version = 0xF5,
                       .fields = {{"NAME", 'C', 8}, {"CITY", 'C', 8}, {"NOTE", 'M', 10}},
                       .records = {" Ann     Oslo    " + std::string(10 - pointer.size(), ' ') + pointer}};
    writeFile(real / "t.dbf", spec.bytes());
    writeFile(real / "t.inf", "IDX1=t.idx\r\n");
    writeFile(real / "t.idx", idxOn("UPPER(NAME)"));
    fs::create_symlink("../real/t.dbf", view / "link.dbf");
    writeFile(view / "link.inf", "IDX1=link.idx\r\n");
    writeFile(view / "link.idx", idxOn("CITY"));

    auto rs = openDir(view)->OpenRecordset(u"link");
    EXPECT_EQ(rs->Fields()(2).Value(), Value(std::u16string(u"memo of t")));
    rs.reset();
    // Neither index is left behind by an edit made through the link.
    const std::string dbf = readFile(real / "t.dbf"), memo = readFile(real / "t.fpt");
    EXPECT_EQ(refusalOf(view, u"link", 0, u"Bob"), "此列有索引,不能修改");
    EXPECT_EQ(refusalOf(view, u"link", 1, u"Rome"), "此列有索引,不能修改");
    EXPECT_EQ(readFile(real / "t.dbf"), dbf);

    // A crash in the middle of an edit through the link is undone by the next open of the
    // file under its own name, and leaves no journal behind to undo later edits.
    for (const char* crashIn : {".fpt", ".dbf"}) {
        SCOPED_TRACE(crashIn);
        {
            CrashAt crash(io::WriteStep::DataWritten, crashIn);
            EXPECT_THROW(setCellOf(openDir(view), u"link", 0, 2, u"written when it crashed"), SimulatedCrash);
        }
        EXPECT_EQ(openDir(real)->OpenRecordset(u"t")->Fields()(2).Value(), Value(std::u16string(u"memo of t")));
        EXPECT_EQ(readFile(real / "t.dbf"), dbf);
        if (std::string(crashIn) == ".fpt") {
            EXPECT_EQ(readFile(real / "t.fpt"), memo);
        }
        EXPECT_EQ(journalsIn({real, view}), std::vector<std::string>());
    }
    EXPECT_EQ(setCellOf(openDir(view), u"link", 0, 2, u"new memo"), Value(std::u16string(u"new memo")));
    EXPECT_EQ(openDir(real)->OpenRecordset(u"t")->Fields()(2).Value(), Value(std::u16string(u"new memo")));
    EXPECT_TRUE(fs::is_symlink(view / "link.dbf"));
}

// SPDX-License-Identifier: MIT
// The FoxPro/dBase reader on small tables built byte by byte: the folder as a
// database, damaged headers, deleted and missing records, value decoding per type,
// Visual FoxPro null flags, memo files, code pages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>

#include "common/Fixtures.h"
#include "data/Engine.h"
#include "data/text/Utf.h"
#include "data/xbase/DbfBuilder.h"
#include "data/xbase/XbaseTable.h"
#include "fuzz/XbaseFuzzInput.h"

using namespace morvela;
using namespace std::string_literals;
using morvela::testing::DbfFieldSpec;
using morvela::testing::DbfSpec;
using morvela::testing::fptFile;
using morvela::testing::ScratchFolder;

namespace {

// The options are joined straight onto the connect text, so they must bring their own semicolon,
// as ";codepage=1252" does.
std::shared_ptr<Database> openFolder(const ScratchFolder& dir, const std::string& options = "") {
    return DBEngine::Workspaces(0)->OpenDatabase(dir.folder(), false, false, "FoxPro 2.6" + options);
}

// Every value of field 0 of every record of table t, read forward.
std::vector<Value> column(const ScratchFolder& dir, int field = 0, const std::string& options = "") {
    // Each call opens the folder anew, so it sees the files as they are now. Tests that rewrite
    // t.dbf or its memo file between two calls rely on this.
    auto db = openFolder(dir, options);
    auto rs = db->OpenRecordset(u"t");
    std::vector<Value> out;
    for (; !rs->Eof(); rs->MoveNext()) out.push_back(rs->Fields()(field).Value());
    return out;
}

// A record starts with its deletion flag: a space for a live record, '*' for a deleted one. The
// body must then fill the fields exactly, as nothing here pads it.
std::string live(const std::string& body) { return " " + body; }

// Counts days from 1899-12-30, so dates before it come out negative: 1800-01-01 is -36522.
double oleDate(int y, int m, int d) {
    using namespace std::chrono;
    const sys_days day{year{y} / month{static_cast<unsigned>(m)} / std::chrono::day{static_cast<unsigned>(d)}};
    return static_cast<double>(day.time_since_epoch().count()) + 25569.0;
}

// The shifts put the lowest byte first whatever the byte order of the machine: 1000, or 0x3E8,
// becomes E8 03 00 00.
std::string le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
}

// The low half goes first, so that all eight bytes run from lowest to highest.
std::string le64(uint64_t v) { return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32)); }

// Gives 0 when f ends without an error, so comparing the result with an error number also fails if
// nothing was thrown. Other exception types are not caught and fail the test by themselves. The
// message is left untouched unless an EngineError arrives.
int engineErrorOf(const std::function<void()>& f, std::string* message = nullptr) {
    try {
        f();
    } catch (const EngineError& e) {
        if (message) *message = e.what();
        return e.number();
    }
    return 0;
}

}  // namespace

TEST(XbaseFolder, ListsEveryDbfInAnyCaseSpelledAsOnDisk) {
    ScratchFolder dir;
    DbfSpec spec{.fields = {{"A", 'C', 3}}, .records = {live("abc")}};
    // Every file gets the bytes of a readable table, even notes.txt and five.dbt, so it is the
    // name alone that can keep a file off the list.
    for (const char* name : {"one.dbf", "TWO.DBF", "Three.Dbf", "four.dbf.bak", "notes.txt", "five.dbt"})
        dir.write(name, spec.bytes());
    // A folder with a table's extension must not be listed as a table.
    std::filesystem::create_directory(dir.path() / "sub.dbf");
    dir.write("\xB1\xED.DBF", spec.bytes());  // GBK file name from old media: 表
    // A second table of the same name but for its extension's case: each is listed and
    // opens, the first in file-name order under the plain name.
    dir.write("one.DBF", DbfSpec{.fields = {{"A", 'C', 3}}, .records = {live("xyz")}}.bytes());

    auto db = openFolder(dir);
    std::vector<std::u16string> names;
    for (const auto& td : db->TableDefs()) names.push_back(td->Name());
    // "DBF" sorts before "dbf" by bytes, so one.DBF gets the plain name and the other keeps its
    // extension. The list itself ignores case: by bytes "TWO" would stand before "Three" and
    // "one".
    EXPECT_EQ(names, (std::vector<std::u16string>{u"one", u"one.dbf", u"Three", u"TWO", u"表"}));
    EXPECT_EQ(db->OpenRecordset(u"one")->Fields()(0).Value(), Value(std::u16string(u"xyz")));
    EXPECT_EQ(db->OpenRecordset(u"one.dbf")->Fields()(0).Value(), Value(std::u16string(u"abc")));
    // The file is TWO.DBF, so this also checks that looking up a table ignores case.
    EXPECT_EQ(db->OpenRecordset(u"two")->Fields()(0).Value(), Value(std::u16string(u"abc")));
    EXPECT_FALSE(db->OpenRecordset(u"表")->Eof());
    EXPECT_EQ(engineErrorOf([&] { db->OpenRecordset(u"six"); }), err::TableNotFound);
}

TEST(XbaseFolder, MissingFolderAndUnknownCodePageFailClearly) {
    ScratchFolder dir;
    EXPECT_EQ(engineErrorOf([&] {
                  DBEngine::Workspaces(0)->OpenDatabase(dir.folder() + "nowhere/", false, false, "FoxPro 2.6");
              }),
              err::FileNotFound);
    // The path below names this file as if it were a folder. Something exists there, so the error
    // must differ from that of a missing folder.
    dir.write("t.dbf", "x");
    EXPECT_EQ(engineErrorOf(
                  [&] { DBEngine::Workspaces(0)->OpenDatabase(dir.folder() + "t.dbf/", false, false, "FoxPro 2.6"); }),
              err::CannotOpen);
    // The code page is checked when the database is opened; no table has to be read for the error
    // to come.
    EXPECT_EQ(engineErrorOf([&] { openFolder(dir, ";codepage=12345"); }), err::CannotOpen);
}

TEST(XbaseFolder, AnUnreadableTableIsListedAndFailsAloneWithAClearError) {
    DbfSpec good{.fields = {{"A", 'C', 3}}, .records = {live("abc")}};
    DbfSpec dbase7 = good;
    dbase7.version = 0x04;
    DbfSpec overlong = good;
    // One byte for the deletion flag and three for the text make the 4 bytes.
    overlong.recordLengthOverride = 3;  // the field needs 4 bytes
    DbfSpec underlong = good;
    underlong.recordLengthOverride = 9;  // 5 bytes that no field holds
    DbfSpec zeroLength = good;
    zeroLength.recordLengthOverride = 0;
    DbfSpec threeFields{.fields = {{"A", 'C', 3}, {"B", 'N', 5}, {"C", 'L', 1}}, .records = {live("abc   12T")}};
    std::string headerForOne = threeFields.bytes();
    // The 65 bytes are 32 for the fixed part, 32 for one descriptor and 1 for the end mark, while
    // three descriptors take the header to at least 129.
    headerForOne[8] = 65;  // room for one descriptor: the records would start inside the second
    DbfSpec garbageType = threeFields;
    // The index counts from 0 but the message counts from 1, hence "field 2" in the table below.
    garbageType.fields[1].type = '\x9C';
    std::string shortHeader = good.bytes();
    // Bytes 8 and 9 hold the header length, low byte first, so both are set to make it 20.
    shortHeader[8] = 20, shortHeader[9] = 0;  // header length below 33
    std::string headerPastEnd = good.bytes();
    // As the high byte, 0x7F makes the header length at least 32512, far more than this small file
    // holds.
    headerPastEnd[9] = 0x7F;

    // The name serves as file name, as table name and as the piece of the message that must name
    // the file; says is a further piece of that message.
    struct Case {
        const char* name;
        std::string bytes;
        int error;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"empty", "", err::UnrecognizedFormat, "empty"},
        {"dbase7", dbase7.bytes(), err::UnrecognizedFormat, "version byte 0x04"},
        {"cut", good.bytes().substr(0, 20), err::Corrupt, "cut short"},
        {"overlong", overlong.bytes(), err::Corrupt, "need 4 bytes but a record has 3"},
        {"underlong", underlong.bytes(), err::Corrupt, "need 4 bytes but a record has 9"},
        {"headerforone", headerForOne, err::Corrupt, "header length is too short for its field descriptors"},
        {"garbagetype", garbageType.bytes(), err::Corrupt, "field 2 has the type byte 0x9C"},
        {"zerolength", zeroLength.bytes(), err::Corrupt, "record length is 0"},
        {"shorthead", shortHeader, err::Corrupt, "header length is too small"},
        {"pastend", headerPastEnd, err::Corrupt, "past the end"},
    };
    ScratchFolder dir;
    dir.write("good.dbf", good.bytes());
    for (const auto& c : cases) dir.write(std::string(c.name) + ".dbf", c.bytes);
    auto db = openFolder(dir);
    // The one added is good.dbf: the broken tables are listed too, since their faults must show
    // only when each is opened.
    EXPECT_EQ(db->TableDefs().size(), cases.size() + 1);
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(engineErrorOf([&] { db->OpenRecordset(text::fromUtf8(c.name)); }, &message), c.error) << c.name;
        EXPECT_NE(message.find(std::string(c.name) + ".dbf"), std::string::npos) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
    // Opened last, after each broken table has failed, to show that those errors leave the
    // database usable.
    EXPECT_EQ(db->OpenRecordset(u"good")->Fields()(0).Value(), Value(std::u16string(u"abc")));
}

TEST(XbaseRecords, DeletedRecordsAreNeitherShownNorCountedAndPositionsAreDirect) {
    ScratchFolder dir;
    DbfSpec spec{.fields = {{"N", 'C', 1}}, .records = {}};
    // The deleted records stand where skipping matters: the first one, before any live record is
    // found, and two in a row in the middle.
    for (const char* r : {"*0", " 1", " 2", "*3", "*4", " 5", "#6"}) spec.records.push_back(r);  // '#' reads as live
    dir.write("t.dbf", spec.bytes());
    auto rs = openFolder(dir)->OpenRecordset(u"t");

    std::u16string forward;
    for (; !rs->Eof(); rs->MoveNext()) forward += rs->Fields()(0).Value().as<std::u16string>();
    EXPECT_EQ(forward, u"1256");
    EXPECT_FALSE(rs->IsCounted()) << "a forward scan needs no count";
    EXPECT_EQ(rs->CountedRecords(), 4);
    // Positions count live records from 0, so 1, 2, 5 and 6 stand at 0 to 3. Move(2) reaches 5,
    // and the step back passes both deleted records and lands on 2, at position 1.
    rs->Move(2);
    EXPECT_EQ(rs->Fields()(0).Value(), Value(std::u16string(u"5")));
    rs->MovePrevious();
    EXPECT_EQ(rs->Fields()(0).Value(), Value(std::u16string(u"2")));
    EXPECT_EQ(rs->AbsolutePosition(), 1);
    rs->MoveLast();
    EXPECT_EQ(rs->Fields()(0).Value(), Value(std::u16string(u"6")));
    EXPECT_EQ(rs->RecordCount(), 4);
}

TEST(XbaseRecords, OnlyCompleteRecordsUpToTheHeaderCountAreRead) {
    // The count goes into the header whatever the file holds, and the tail follows the three
    // records that are written.
    struct Case {
        const char* what;
        int64_t count;
        std::string tail;
        int64_t expected;
    };
    // Records take 5 bytes, a flag and four characters. The tail " ab" has only 3 of them and is
    // no record. The end mark with four spaces fills exactly 5 bytes, so only its first byte,
    // 0x1A, tells it from a record.
    const std::vector<Case> cases = {
        {"count overruns the file", 9, "", 3},
        {"partial last record", 4, " ab", 3},
        {"count below the records present", 2, "\x1A", 2},
        {"junk after the marker", 3, "\x1A\x01\x02garbage", 3},
        // A count past the records written: what follows the end mark is no record,
        // however many records' worth of bytes it fills.
        {"count overruns the file, junk after the marker", 6, "\x1A" + std::string(12, 'j'), 3},
        {"count overruns the file, marker at its end", 9, "\x1A" + std::string(4, ' '), 3},
        {"no records", 0, "", 0},
    };
    for (const auto& c : cases) {
        ScratchFolder dir;
        DbfSpec spec{.fields = {{"A", 'C', 4}}, .records = {live("r1  "), live("r2  "), live("r3  ")}};
        spec.countOverride = c.count;
        spec.tail = c.tail;
        dir.write("t.dbf", spec.bytes());
        EXPECT_EQ(static_cast<int64_t>(column(dir).size()), c.expected) << c.what;
        // Counted on a newly opened recordset, so the number cannot come from the scan on the line
        // above.
        EXPECT_EQ(openFolder(dir)->OpenRecordset(u"t")->CountedRecords(), c.expected) << c.what;
    }
}

TEST(XbaseValues, EachTypeDecodesAndBadOrBlankValuesAreNull) {
    // The stored text must be exactly as long as the field, because only the deletion flag is put
    // before it.
    struct Case {
        DbfFieldSpec field;
        std::string stored;
        Value expected;
    };
    // A blank value and one that cannot be decoded both read as this empty Value. Blank text is
    // the exception: it reads as an empty string.
    const Value null;
    // The s suffix keeps zeros inside the literals, where a plain one would end. A number may have
    // blanks on either side but not within. T values are a Julian day and then milliseconds:
    // 2440588 is 1970-01-01, and 3600000 ms adds 1/24. Day 2415018 is -1, so noon makes -1.5. As a
    // day has 86400000 ms, that number is already one too many and gives Null.
    const std::vector<Case> cases = {
        {{"C", 'C', 8}, "  ab  \0\0"s, Value(std::u16string(u"  ab"))},
        {{"C", 'C', 6}, "a\0b   "s, Value(std::u16string(u"a\0b", 3))},
        {{"C", 'C', 4}, "    "s, Value(std::u16string())},
        {{"C", 'C', 20}, "x\0y          \0      "s, Value(std::u16string(u"x\0y", 3))},
        {{"C", 'C', 20}, "0123456789abcdefghi "s, Value(std::u16string(u"0123456789abcdefghi"))},
        {{"N", 'N', 8, 2}, "  -12.50"s, Value(-12.5)},
        {{"N", 'N', 5}, "  .10"s, Value(0.1)},
        {{"N", 'N', 5}, "00012"s, Value(12.0)},
        {{"N", 'N', 20}, "  123456789012345678"s, Value(123456789012345678.0)},
        {{"N", 'N', 5}, "     "s, null},
        {{"N", 'N', 20}, "               -0.25"s, Value(-0.25)},
        {{"N", 'N', 20}, "                    "s, null},
        {{"N", 'N', 5}, "*****"s, null},
        {{"N", 'N', 5}, "  1-2"s, null},
        {{"N", 'N', 5}, "  inf"s, null},
        {{"N", 'N', 3}, "  ."s, null},
        {{"N", 'N', 16, 4}, "      49706.9464"s, Value(49706.9464)},
        {{"N", 'N', 18, 4}, "      -231749.1690"s, Value(-231749.169)},
        {{"N", 'N', 10}, "  12345678"s, Value(12345678.0)},
        {{"N", 'N', 12}, "   123456789"s, Value(123456789.0)},
        {{"N", 'N', 10, 8}, "0.12345678"s, Value(0.12345678)},
        {{"N", 'N', 20, 9}, "         1.123456789"s, Value(1.123456789)},
        {{"N", 'N', 10, 2}, "     -0.50"s, Value(-0.5)},
        {{"N", 'N', 10, 2}, "      -.50"s, Value(-0.5)},
        {{"N", 'N', 10, 2}, "   1234.5 "s, Value(1234.5)},
        {{"N", 'N', 10, 2}, "12        "s, Value(12.0)},
        {{"N", 'N', 10, 2}, "   - 12.50"s, null},
        {{"N", 'N', 10, 2}, "   12-3.50"s, null},
        {{"N", 'N', 10, 2}, "  1,234.50"s, null},
        {{"N", 'N', 10, 2}, "    12.5x0"s, null},
        {{"N", 'N', 10, 2}, "       .  "s, null},
        {{"F", 'F', 10}, "  1.5E+003"s, Value(1500.0)},
        {{"D", 'D', 8}, "20240229"s, Value(Date{oleDate(2024, 2, 29)})},
        {{"D", 'D', 8}, "18000101"s, Value(Date{oleDate(1800, 1, 1)})},
        {{"D", 'D', 8}, "20230229"s, null},
        {{"D", 'D', 8}, "00000000"s, null},
        {{"D", 'D', 8}, "2024 6 1"s, null},
        {{"D", 'D', 8}, "        "s, null},
        {{"L", 'L', 1}, "y"s, Value(true)},
        {{"L", 'L', 1}, "N"s, Value(false)},
        {{"L", 'L', 1}, "?"s, null},
        {{"L", 'L', 1}, "X"s, null},
        {{"I", 'I', 4}, le32(static_cast<uint32_t>(-7)), Value(int32_t{-7})},
        {{"Y", 'Y', 8}, le64(12000), Value(Currency{12000})},
        {{"B", 'B', 8}, le64(0x4002666666666666ull), Value(2.3)},
        {{"T", 'T', 8}, le32(2440588) + le32(3600000), Value(Date{25569.0 + 1.0 / 24})},
        {{"T", 'T', 8}, le32(2415018) + le32(43200000), Value(Date{-1.5})},
        {{"T", 'T', 8}, le32(0) + le32(0), null},
        {{"T", 'T', 8}, le32(2440588) + le32(86400000), null},
        // Day numbers outside the years 1 to 9999 are damage, not dates.
        {{"T", 'T', 8}, le32(1721426) + le32(0), Value(Date{oleDate(1, 1, 1)})},
        {{"T", 'T', 8}, le32(5373484) + le32(0), Value(Date{oleDate(9999, 12, 31)})},
        {{"T", 'T', 8}, le32(1721425) + le32(0), null},
        {{"T", 'T', 8}, le32(5373485) + le32(0), null},
        {{"T", 'T', 8}, le32(1) + le32(0), null},
        {{"T", 'T', 8}, le32(0xFFFFFFFF) + le32(0), null},
        {{"X", '@', 3}, "a\0b"s, Value(Bytes{'a', 0, 'b'})},
    };
    for (const auto& c : cases) {
        ScratchFolder dir;
        // The version byte 0x30 marks a Visual FoxPro table, whose format has the I, Y, B and T
        // types as well as the older ones, so one version serves all the cases.
        DbfSpec spec{.version = 0x30, .fields = {c.field}, .records = {live(c.stored)}};
        dir.write("t.dbf", spec.bytes());
        const auto values = column(dir);
        // This has to stop the test, since the next line reads values[0].
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values[0], c.expected) << c.field.type << " stored as \"" << c.stored << "\"";
    }
}

TEST(XbaseValues, NumbersReadAsTheNearestDoubleWhateverTheirLayout) {
    // Random numbers in fields of several widths and decimals, right-aligned as FoxPro
    // writes them, left-aligned, signed, long and short: each reads as the double that
    // reading its text gives.
    const std::vector<DbfFieldSpec> fields = {{"A", 'N', 10}, {"B", 'N', 16, 4}, {"C", 'N', 18, 4},
                                              {"D", 'N', 6},  {"E", 'N', 20, 8}, {"F", 'F', 12, 3}};
    // The seed is fixed, so a failure comes back on the next run with the same numbers.
    std::mt19937 random(20261222);
    std::vector<std::string> records;
    std::vector<std::vector<std::string>> texts;
    for (int r = 0; r < 3000; ++r) {
        std::string record = " ";
        std::vector<std::string> row;
        for (const auto& f : fields) {
            // Two characters are held back for a sign and a point. In the field of length 16 with
            // 4 decimals that leaves up to 10 digits, and 1 + 10 + 1 + 4 fills it exactly.
            const int digits = std::uniform_int_distribution<int>(
                1, f.length - f.decimals - 2 > 0 ? f.length - f.decimals - 2 : 1)(random);
            std::string t = random() % 4 == 0 ? "-" : "";
            for (int i = 0; i < digits; ++i) t += static_cast<char>('0' + random() % 10);
            if (f.decimals > 0) {
                t += '.';
                for (int i = 0; i < f.decimals; ++i) t += static_cast<char>('0' + random() % 10);
            }
            // The fields above never need this cut. It guards the subtraction below, which is
            // unsigned and would give a huge padding if a text were longer than its field.
            if (t.size() > f.length) t.resize(f.length);
            // About one text in eight is left-aligned, which puts blanks after the number instead
            // of before it.
            const bool left = random() % 8 == 0;
            const std::string pad(f.length - t.size(), ' ');
            record += left ? t + pad : pad + t;
            // The text is kept without its padding, because from_chars below does not skip leading
            // blanks.
            row.push_back(t);
        }
        records.push_back(record);
        texts.push_back(row);
    }
    ScratchFolder dir;
    DbfSpec spec{.version = 0x03, .fields = fields, .records = records};
    dir.write("t.dbf", spec.bytes());
    auto db = openFolder(dir);
    auto rs = db->OpenRecordset(u"t");
    // The text index and the recordset move together, so record r is always compared with the
    // texts it was built from.
    for (size_t r = 0; r < texts.size(); ++r, rs->MoveNext()) {
        ASSERT_FALSE(rs->Eof());
        for (size_t i = 0; i < fields.size(); ++i) {
            const std::string& t = texts[r][i];
            double expected = 0;
            // from_chars gives the double nearest to the text, so the comparison below can ask for
            // exact equality and leave no room for a last-bit error.
            const auto parsed = std::from_chars(t.data(), t.data() + t.size(), expected);
            const Value& v = rs->Fields()(static_cast<int>(i)).Value();
            if (parsed.ec != std::errc() || parsed.ptr != t.data() + t.size()) {
                EXPECT_TRUE(v.isNull()) << "\"" << t << "\"";
            } else {
                // The pointer is null when the value is Null or of another type, so the test must
                // stop here before it is followed.
                ASSERT_NE(v.get<double>(), nullptr) << "\"" << t << "\"";
                EXPECT_EQ(*v.get<double>(), expected) << "\"" << t << "\" in field " << fields[i].name;
            }
        }
    }
}

TEST(XbaseValues, ANumberIsNotTakenForTheDigitsOfTheFieldBeforeIt) {
    ScratchFolder dir;
    // Fields have no separator between them. In the first record B is 123456 with the digits of A
    // right before it, so reading too far left would give 99999123456. The last record splits into
    // "99999", "12 345" and "1234 5678.00", and the blanks inside the last two make them Null.
    DbfSpec spec{.version = 0x03,
                 .fields = {{"A", 'N', 5}, {"B", 'N', 6}, {"C", 'N', 12, 2}},
                 .records = {live("99999123456123456789.50"), live("99999-12345       -1.25"),
                             live("99999  1234         .50"), live("9999912 3451234 5678.00")}};
    dir.write("t.dbf", spec.bytes());
    EXPECT_EQ(column(dir, 1), (std::vector<Value>{Value(123456.0), Value(-12345.0), Value(1234.0), Value()}));
    EXPECT_EQ(column(dir, 2), (std::vector<Value>{Value(123456789.5), Value(-1.25), Value(0.5), Value()}));
}

TEST(XbaseValues, FieldsCarryDaoTypesSizesAndDecimals) {
    ScratchFolder dir;
    DbfSpec spec{.version = 0x30,
                 .fields = {{"NAME", 'C', 20},
                            {"PRICE", 'N', 12, 3},
                            {"RATE", 'F', 8, 2},
                            {"WHEN", 'T', 8},
                            {"NOTE", 'M', 4},
                            {"PIC", 'G', 4},
                            {"RAW", 'Q', 6},
                            {"ID", 'I', 4},
                            {"V", 'V', 9},
                            {"_NullFlags", '0', 1, 0, 0x05}},
                 .records = {}};
    dir.write("t.dbf", spec.bytes());
    auto rs = openFolder(dir)->OpenRecordset(u"t");
    auto& f = rs->Fields();
    // The check must stop the test, as the loop below uses the field index on a list of nine
    // entries.
    ASSERT_EQ(f.Count(), 9) << "_NullFlags is not a column";
    // Each entry holds type, size and scale. Memo and LongBinary fields report size 0 although the
    // record stores 4 bytes for them: those bytes are a block pointer and say nothing about the
    // length of the value.
    const std::vector<std::tuple<DataType, int, int>> want = {
        {DataType::Text, 20, 0},  {DataType::Double, 12, 3}, {DataType::Double, 8, 2},
        {DataType::Date, 8, 0},   {DataType::Memo, 0, 0},    {DataType::LongBinary, 0, 0},
        {DataType::Binary, 6, 0}, {DataType::Long, 4, 0},    {DataType::Text, 9, 0}};
    for (int i = 0; i < f.Count(); ++i) {
        EXPECT_EQ(f(i).Type(), std::get<0>(want[static_cast<size_t>(i)])) << i;
        EXPECT_EQ(f(i).Info().size, std::get<1>(want[static_cast<size_t>(i)])) << i;
        EXPECT_EQ(f(i).Info().scale, std::get<2>(want[static_cast<size_t>(i)])) << i;
        EXPECT_FALSE(f(i).Info().required);
    }
}

TEST(XbaseValues, VisualFoxProNullFlagsAndVarcharLengths) {
    // Bits in field order: V takes a length bit then a null bit; C(nullable) a null bit.
    ScratchFolder dir;
    // The 0x02 in a descriptor marks the field as nullable. With the bit order above, bit 0x01
    // says that V is shorter than its field, 0x02 that V is Null and 0x04 that C is Null.
    DbfSpec spec{.version = 0x32,
                 .fields = {{"V", 'V', 6, 0, 0x02}, {"C", 'C', 3, 0, 0x02}, {"_NullFlags", '0', 1, 0, 0x05}},
                 .records = {}};
    // In the first record the flag 0x01 makes the last of V's six bytes a length, here 2, which
    // gives "ab". With flags of 0 all six bytes are text. The flag 0x02 makes V Null although
    // "abcdef" is stored, and 0x04 does the same for C.
    spec.records = {live("ab  \0\x02xyz\x01"s), live("abcdefxyz\x00"s), live("abcdefxyz\x02"s), live("abcdefxyz\x04"s),
                    // A varchar keeps the spaces it stored; C drops its padding.
                    live("      x  \x00"s), live("ab  \0\x04   \x01"s)};
    dir.write("t.dbf", spec.bytes());
    const Value null;
    EXPECT_EQ(column(dir, 0), (std::vector<Value>{Value(std::u16string(u"ab")), Value(std::u16string(u"abcdef")), null,
                                                  Value(std::u16string(u"abcdef")), Value(std::u16string(u"      ")),
                                                  Value(std::u16string(u"ab  "))}));
    EXPECT_EQ(column(dir, 1), (std::vector<Value>{Value(std::u16string(u"xyz")), Value(std::u16string(u"xyz")),
                                                  Value(std::u16string(u"xyz")), null, Value(std::u16string(u"x")),
                                                  Value(std::u16string(u""))}));
}

TEST(XbaseMemo, FoxProMemoBlocksAndDamagedPointers) {
    std::vector<uint32_t> blocks;
    // A FoxPro memo ends by its stored length, so the 0x1A at the start of the second one is plain
    // text, and the third, of length 0, reads as an empty string rather than Null.
    std::string fpt = fptFile(64, {"first memo\r\nline 2", std::string("\x1A inside", 8), ""}, blocks);
    // The block header holds two numbers with the high byte first: type 1 and length 0x000186A0,
    // which is 100000.
    const std::string longClaim = std::string("\0\0\0\x01\0\x01\x86\xA0", 8) + "short";  // says 100000 bytes
    while (fpt.size() % 64) fpt += '\0';
    // The padding above brings the file to a multiple of 64, so the division is exact and the
    // block appended next starts at this number.
    const auto badLengthBlock = static_cast<uint32_t>(fpt.size() / 64);
    fpt += longClaim;

    // The block number is stored as text, right-aligned in ten characters: block 9 is nine blanks
    // and "9".
    auto pointer = [](uint32_t b) {
        std::string s = std::to_string(b);
        return std::string(10 - s.size(), ' ') + s;
    };
    ScratchFolder dir;
    DbfSpec spec{.version = 0xF5, .fields = {{"M", 'M', 10}}, .records = {}};
    for (uint32_t b : blocks) spec.records.push_back(live(pointer(b)));
    // In turn: a length past the end of the file, a block past its end, a blank pointer, block 0
    // and text that is no number. All five must read as Null and leave the other records readable.
    for (const std::string& p :
         {pointer(badLengthBlock), pointer(99999), std::string(10, ' '), pointer(0), std::string("      12x4")})
        spec.records.push_back(live(p));
    dir.write("t.dbf", spec.bytes());
    dir.write("T.FPT", fpt);  // found whatever the case of its name
    const Value null;
    EXPECT_EQ(column(dir),
              (std::vector<Value>{Value(std::u16string(u"first memo\r\nline 2")), Value(std::u16string(u"\x1A inside")),
                                  Value(std::u16string()), null, null, null, null, null}));

    // Without its memo file the table still opens; its memo values are missing.
    std::filesystem::remove(dir.path() / "T.FPT");
    // Eight is the three good pointers and the five bad ones.
    EXPECT_EQ(column(dir), std::vector<Value>(8, null));
    // So they are when a pipe has the memo file's name: it is not waited on.
    ASSERT_EQ(::mkfifo((dir.path() / "t.fpt").c_str(), 0600), 0);
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a
    // reader that did not look at the kind of file would hang rather than fail.
    EXPECT_EQ(column(dir), std::vector<Value>(8, null));
}

TEST(XbaseMemo, DbaseMemoFilesAndBinaryFields) {
    ScratchFolder dir;
    // dBase III: 512-byte blocks, text runs to 0x1A.
    std::string dbt3(512, '\0');
    dbt3 += "dBase III memo\x1A\x1A";
    DbfSpec three{.version = 0x83, .fields = {{"M", 'M', 10}}, .records = {live("         1")}};
    dir.write("t.dbf", three.bytes());
    dir.write("t.dbt", dbt3);
    EXPECT_EQ(column(dir), std::vector<Value>{Value(std::u16string(u"dBase III memo"))});

    // dBase IV: block size at 20, FF FF 08 00 and a length counting the 8 header bytes.
    std::string dbt4(512, '\0');
    // The two bytes are 0x0200 with the low byte first, a block size of 512.
    dbt4[20] = 0x00, dbt4[21] = 0x02;
    // The length is 20, 8 for the header and 12 for the text. A reader that forgot to take off the
    // 8 would return the junk as well, which is why exactly eight bytes of it follow.
    dbt4 += std::string("\xFF\xFF\x08\x00", 4) + le32(8 + 12) + "First memo\r\n" + "JUNKJUNK";
    DbfSpec four{.version = 0x8B, .fields = {{"M", 'M', 10}}, .records = {live("         1")}};
    dir.write("t.dbf", four.bytes());
    dir.write("t.dbt", dbt4);
    EXPECT_EQ(column(dir), std::vector<Value>{Value(std::u16string(u"First memo\r\n"))});

    // General fields hold bytes, read by the field type whatever the block type says.
    std::vector<uint32_t> blocks;
    const std::string fpt = fptFile(64, {std::string("\x89PNG\0\xFF", 6)}, blocks);
    // The pointer of this field is a 4-byte binary number, not ten digits as in the memo fields
    // above.
    DbfSpec general{.version = 0x30, .fields = {{"G", 'G', 4}}, .records = {live(le32(blocks[0]))}};
    // The dBase memo file goes away, so the value can come only from the FoxPro one written below.
    std::filesystem::remove(dir.path() / "t.dbt");
    dir.write("t.dbf", general.bytes());
    dir.write("t.fpt", fpt);
    EXPECT_EQ(column(dir), std::vector<Value>{Value(Bytes{0x89, 'P', 'N', 'G', 0, 0xFF})});
}

TEST(XbaseText, LanguageDriverNamesTheCodePageAndTheConnectTextOverridesIt) {
    ScratchFolder dir;
    // The same four bytes serve every check here: they are two characters in code page 936 and
    // four in 1252, so a wrong choice shows at once.
    DbfSpec spec{.languageDriver = 0x00, .fields = {{"C", 'C', 4}}, .records = {live("\xD6\xD0\xCE\xC4")}};
    dir.write("t.dbf", spec.bytes());
    EXPECT_EQ(column(dir)[0], Value(std::u16string(u"中文"))) << "no mark: the system code page 936";
    EXPECT_EQ(column(dir, 0, ";codepage=1252")[0], Value(std::u16string(u"\u00D6\u00D0\u00CE\u00C4")));
    spec.languageDriver = 0x03;  // Windows ANSI
    dir.write("t.dbf", spec.bytes());
    EXPECT_EQ(column(dir)[0], Value(std::u16string(u"\u00D6\u00D0\u00CE\u00C4")));
    // This driver byte stands for code page 936 and governs the field names too: the four bytes of
    // the name must read as two characters.
    spec.languageDriver = 0x7A;
    spec.fields[0].name = "\xB4\xFA\xC2\xEB";  // 代码
    dir.write("t.dbf", spec.bytes());
    EXPECT_EQ(openFolder(dir)->OpenRecordset(u"t")->Fields()(0).Name(), u"代码");
}

TEST(XbaseFolder, ClosingTheDatabaseEndsReadingWithAnError) {
    ScratchFolder dir;
    DbfSpec spec{.fields = {{"A", 'C', 1}}, .records = {live("a"), live("b")}};
    dir.write("t.dbf", spec.bytes());
    auto db = openFolder(dir);
    auto rs = db->OpenRecordset(u"t");
    // The recordset is still held here, so the error must come from using it and not from its
    // being gone.
    db->Close();
    // Moving and reading are tried together, as the test does not fix which of them reports the
    // closed database.
    EXPECT_EQ(engineErrorOf([&] {
                  rs->MoveNext();
                  (void)rs->Fields()(0).Value();
              }),
              err::ObjectClosed);
}

TEST(XbaseFuzzRegressions, EveryCommittedInputReadsAndTakesEditsOrFailsCleanly) {
    const auto folder = morvela::testing::repoDir() / "fuzz" / "regressions" / "xbase";
    if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no regression inputs at " << folder;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        // Names the input in the output if anything fails while it is being run.
        SCOPED_TRACE(e.path().filename().string());
        const std::string bytes = morvela::testing::readFile(e.path());
        // Nothing is compared afterwards: an input passes if reading it and then editing it both
        // return without a crash or a stray exception.
        morvela::fuzzing::runXbaseInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        morvela::fuzzing::editXbaseInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
}

TEST(XbaseRecords, ReloadingAfterAWriteShowsTheNewBytes) {
    ScratchFolder dir;
    std::vector<uint32_t> blocks;
    dir.write("t.fpt", fptFile(64, {"first"}, blocks));
    // The record body has 13 bytes, 3 for C and 10 for the pointer. The nine blanks leave room for
    // a single digit, so the block number must stay below 10.
    DbfSpec spec{.version = 0xF5,
                 .fields = {{"C", 'C', 3}, {"M", 'M', 10}},
                 .records = {live("old         " + std::to_string(blocks[0]))}};
    dir.write("t.dbf", spec.bytes());
    blocks.clear();
    auto db = openFolder(dir);
    auto rs = db->OpenRecordset(u"t");
    EXPECT_EQ(rs->Fields()(1).Value(), Value(std::u16string(u"first")));

    // As an edit does: the record rewritten in place, a memo block appended.
    dir.write("t.fpt", fptFile(64, {"first", "second"}, blocks));
    // The last entry is the block of "second", so the new record points at a memo that was not in
    // the file when the table was opened.
    spec.records = {live("new         " + std::to_string(blocks.back()))};
    dir.write("t.dbf", spec.bytes());
    // The cast is to a reference, so it throws if the recordset's source is of another type. The
    // files were replaced behind the open table, so it is told to load them again before the
    // values are read.
    dynamic_cast<xbase::XbaseTable&>(rs->Source()).reloadFiles();
    rs->MoveFirst();
    EXPECT_EQ(rs->Fields()(0).Value(), Value(std::u16string(u"new")));
    EXPECT_EQ(rs->Fields()(1).Value(), Value(std::u16string(u"second")));
}

// Another program cuts the table or its memo file short while a scan is under way:
// the scan ends with an error (the bytes that were lost never pass as values), at a
// page's end or inside one, where the mapping reads the rest of the page as zeros.
TEST(XbaseRecords, FilesShortenedWhileOpenGiveAnError) {
    // With pages of 4096 bytes the first length cuts at the end of a page and 5000 cuts 904 bytes
    // into the next one.
    const std::pair<std::string, uintmax_t> cuts[] = {{"t.dbf", 4096}, {"t.dbf", 5000}, {"t.fpt", 4096},
                                                      {"t.fpt", 5000}};
    for (const auto& [cut, length] : cuts) {
        SCOPED_TRACE(cut + " cut to " + std::to_string(length));
        ScratchFolder dir;
        std::vector<uint32_t> blocks;
        // There are enough records to make either cut lose most of the file: 3000 records of 101
        // bytes take over 300000 bytes, and a table cut to 4096 has room for fewer than 41 of
        // them. The memos add up to at least as much.
        dir.write("t.fpt", fptFile(64, std::vector<std::string>(3000, std::string(100, 'm')), blocks));
        DbfSpec spec{.version = 0xF5, .fields = {{"C", 'C', 90}, {"M", 'M', 10}}, .records = {}};
        for (uint32_t b : blocks) {
            const std::string pointer = std::to_string(b);
            spec.records.push_back(live(std::string(90, 'c') + std::string(10 - pointer.size(), ' ') + pointer));
        }
        dir.write("t.dbf", spec.bytes());
        auto db = openFolder(dir);
        auto rs = db->OpenRecordset(u"t");
        // Reading one memo before the cut makes sure that both files are already in use when one
        // of them shrinks.
        ASSERT_EQ(rs->Fields()(1).Value(), Value(std::u16string(100, u'm')));
        std::filesystem::resize_file(dir.path() / cut, length);
        int64_t read = 0;
        const int error = engineErrorOf([&] {
            for (; !rs->Eof(); rs->MoveNext(), ++read) {
                // Both fields are filled with one letter, so zeros read from the lost part of a
                // page would show up as a wrong value here.
                EXPECT_EQ(rs->Fields()(0).Value(), Value(std::u16string(90, u'c'))) << "record " << read;
                EXPECT_EQ(rs->Fields()(1).Value(), Value(std::u16string(100, u'm'))) << "record " << read;
            }
        });
        // An error of 0 would mean that the scan ended quietly, as if the shortened file were
        // whole.
        EXPECT_TRUE(error == err::Corrupt || error == err::IoError) << "error " << error << " after " << read;
        EXPECT_LT(read, 3000);
    }
}

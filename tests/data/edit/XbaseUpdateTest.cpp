// SPDX-License-Identifier: MIT
// Edits of FoxPro and dBase tables through the engine (Edit, SetValue, Update) on copies
// of the shared fixtures. After every edit the whole folder is reread: the changed value
// is there, every other value of every table is as before, only the record and the
// header's date changed in the .dbf, the memo file only grew, and python3-dbfread (an
// independent reader) sees the new value. Refused edits and crashes at every write step
// leave the files as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "data/Engine.h"
#include "data/io/JournaledWrite.h"
#include "data/text/Utf.h"
#include "data/text/ValueParse.h"
#include "data/text/ValueText.h"
#include "data/xbase/IndexKeys.h"
#include "data/xbase/XbaseTable.h"
#include "tests/common/Cli.h"
#include "tests/data/edit/EditSupport.h"

using namespace morvela;
using namespace morvela::testing;
namespace fs = std::filesystem;

namespace {

std::shared_ptr<Database> openFolder(const fs::path& folder, bool readOnly = false) {
    return DBEngine::Workspaces(0)->OpenDatabase(folder.string() + "/", false, readOnly, "FoxPro 2.6");
}

// Every value of every table of the folder, read by a fresh open.
Snapshot snapshot(const fs::path& folder) { return snapshotOf(openFolder(folder)); }

// Sets one cell as the grid does; returns what the recordset shows afterwards.
Value setCell(const fs::path& folder, const std::u16string& table, int64_t pos, int col, const std::u16string& text,
              bool readOnly = false) {
    return setCellOf(openFolder(folder, readOnly), table, pos, col, text);
}

// The byte range of the record at a live position (deleted records skipped).
struct RecordRange {
    size_t start = 0, length = 0;
};
RecordRange recordAt(const std::string& dbf, int64_t pos) {
    const auto u16 = [&](size_t at) { return static_cast<uint8_t>(dbf[at]) | static_cast<uint8_t>(dbf[at + 1]) << 8; };
    const size_t headerLength = u16(8), recordLength = u16(10);
    for (size_t at = headerLength; at + recordLength <= dbf.size(); at += recordLength)
        if (dbf[at] != '*' && pos-- == 0) return {at, recordLength};
    return {};
}

// Only the header's date and the one record may differ; the memo file may only grow
// (its next-free-block word aside).
void expectOnlyRecordChanged(const std::string& before, const std::string& after, int64_t pos) {
    ASSERT_EQ(before.size(), after.size());
    const RecordRange r = recordAt(before, pos);
    for (size_t i = 0; i < before.size(); ++i) {
        if ((i >= 1 && i < 4) || (i >= r.start && i < r.start + r.length)) continue;
        ASSERT_EQ(before[i], after[i]) << "byte " << i << " outside the record changed";
    }
}

void expectOnlyGrown(const std::string& before, const std::string& after) {
    ASSERT_GE(after.size(), before.size());
    EXPECT_EQ(after.substr(4, before.size() - 4), before.substr(4)) << "memo bytes in use changed";
}

std::string pythonPath() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// What dbfread reads for one field of the record at a live position, as JSON; nullopt
// when dbfread is not installed.
std::optional<std::string> dbfreadValue(const std::string& dbf, int64_t pos, const std::string& field,
                                        const std::string& encoding) {
    const std::string script =
        "import sys, json\n"
        "try:\n"
        "    import dbfread\n"
        "except ImportError:\n"
        "    sys.exit(3)\n"
        "class Parser(dbfread.FieldParser):\n"
        // Visual FoxPro blobs, varbinary and varchar are unknown to dbfread 2.0.7.
        "    def parseW(self, field, data):\n"
        "        return data\n"
        "    parseQ = parseW\n"
        "    def parseV(self, field, data):\n"
        "        return self.decode_text(data.rstrip(b' '))\n"
        "t = dbfread.DBF(sys.argv[1], encoding=sys.argv[2], char_decode_errors='replace', load=True,\n"
        "                parserclass=Parser)\n"
        "v = t.records[int(sys.argv[3])][sys.argv[4]]\n"
        "sys.stdout.write(json.dumps(v, default=str, ensure_ascii=False))\n";
    const fs::path scriptPath = fs::path(dbf).parent_path() / "read.py";
    writeFile(scriptPath, script);
    const std::string cmd = pythonPath() + " '" + scriptPath.string() + "' '" + dbf + "' " + encoding + " " +
                            std::to_string(pos) + " '" + field + "' 2>&1";
    const auto [status, out, err] = runShell(cmd);
    fs::remove(scriptPath);
    if (status == 3) return std::nullopt;
    if (status != 0) return "dbfread failed: " + out;
    return out;
}

struct TableFiles {
    const char* set;
    std::vector<const char*> files;  // the table, its memo, and a neighbour that must stay untouched
};

const TableFiles kPeople{"generated", {"people.dbf", "people.fpt", "logic.dbf", "numbers.dbf"}};
const TableFiles kDbase3{"dbase-infused", {"dbase_83.dbf", "dbase_83.dbt", "dbase_03.dbf"}};
const TableFiles kDbase4{"dbase-infused", {"dbase_8b.dbf", "dbase_8b.dbt", "dbase_03.dbf"}};
const TableFiles kVfp{"vfp-phpxbase", {"vfp.dbf", "vfp.fpt"}};
// Tables with a structural compound index (.cdx) beside them.
const TableFiles kCalls{"vfp-foxprodb", {"calls.dbf", "calls.FPT", "calls.CDX"}};
const TableFiles kIssue115{"fox26-phpxbase", {"issue115.dbf", "issue115.cdx"}};

void copyTables(const TableFiles& t, const fs::path& dir) {
    for (const char* f : t.files) copyFixture(fixturesDir() / "dbf" / t.set / f, dir);
}

struct Edit {
    const TableFiles* files;
    const char16_t* table;
    int64_t pos;
    int col;
    const char* field;  // for dbfread
    const char16_t* text;
    Value expected;
    const char* dbfread;  // the JSON dbfread gives, nullptr where dbfread cannot tell
};

}  // namespace

TEST(XbaseUpdate, EachKindOfEditIsWrittenAndNothingElseChanges) {
    MORVELA_REQUIRE_SHARED();
    const Edit edits[] = {
        {&kPeople, u"people", 0, 0, "XingMing", u"张三丰", std::u16string(u"张三丰"), "\"张三丰\""},
        {&kPeople, u"people", 3, 1, "Dept", u"研发部", std::u16string(u"研发部"), "\"研发部\""},
        {&kPeople, u"people", 1, 2, "Salary", u"12345.678", 12345.68, "12345.68"},
        {&kPeople, u"people", 2, 3, "Ratio", u"-1.5e-2", -0.015, "-0.015"},
        {&kPeople, u"people", 0, 4, "Birth", u"1999-12-31", Date{36525}, "\"1999-12-31\""},
        {&kPeople, u"people", 0, 5, "Married", u"否", false, "false"},
        {&kPeople, u"people", 1, 6, "Age", u"", Null{}, "null"},
        {&kPeople, u"people", 2, 7, "Notes", u"新的备注\r\n第二行", std::u16string(u"新的备注\r\n第二行"),
         "\"新的备注\\r\\n第二行\""},
        {&kPeople, u"people", 0, 7, "Notes", u"", Null{}, "null"},
        {&kDbase3, u"dbase_83", 0, 11, "DESC", u"A new description.", std::u16string(u"A new description."),
         "\"A new description.\""},
        {&kDbase3, u"dbase_83", 1, 9, "PRICE", u"19.99", 19.99, "19.99"},
        // dbfread reads dBase IV memos 8 bytes too long, so it cannot judge this one.
        {&kDbase4, u"dbase_8b", 0, 5, "MEMO", u"Second memo", std::u16string(u"Second memo"), nullptr},
        {&kDbase4, u"dbase_8b", 0, 3, "LOGICAL", u"False", false, "false"},
        {&kVfp, u"vfp", 0, 9, "CURRENCY", u"12.5", Currency{125000}, "\"12.5\""},
        {&kVfp, u"vfp", 1, 10, "DATETIME", u"2001-02-03 04:05:06", Date{36925 + (4 * 3600 + 5 * 60 + 6) / 86400.0},
         "\"2001-02-03 04:05:06\""},
        {&kVfp, u"vfp", 0, 11, "DOUBLE", u"-2.25", -2.25, "-2.25"},
        // dbfread ignores Visual FoxPro null flags.
        {&kVfp, u"vfp", 0, 9, "CURRENCY", u"", Null{}, nullptr},
        {&kVfp, u"vfp", 0, 0, "NAME", u"Rocket", std::u16string(u"Rocket"), "\"Rocket\""},
        // Fields no index names, in tables with a compound index: the index is left as it is.
        {&kCalls, u"calls", 0, 4, "SUBJECT", u"Sell tea instead.", std::u16string(u"Sell tea instead."),
         "\"Sell tea instead.\""},
        {&kCalls, u"calls", 1, 5, "NOTES", u"A new note.", std::u16string(u"A new note."), "\"A new note.\""},
        {&kIssue115, u"issue115", 0, 3, "TEL", u"0211234567", std::u16string(u"0211234567"), "\"0211234567\""},
    };
    bool warnedNoDbfread = false;
    for (const auto& e : edits) {
        SCOPED_TRACE(text::toUtf8(e.table) + " row " + std::to_string(e.pos) + " " + e.field + " = " +
                     text::toUtf8(e.text));
        TempDir dir;
        copyTables(*e.files, dir.path());
        const fs::path dbf = dir.path() / e.files->files[0];
        const bool hasMemo = std::string(e.files->files[1]).find(".dbf") == std::string::npos;
        const fs::path memo = dir.path() / e.files->files[1];
        const std::string dbfBefore = readFile(dbf), memoBefore = hasMemo ? readFile(memo) : "";
        Snapshot expected = snapshot(dir.path());
        ASSERT_GT(expected[e.table].size(), static_cast<size_t>(e.pos));
        expected[e.table][static_cast<size_t>(e.pos)][static_cast<size_t>(e.col)] = e.expected;

        const Value shown = setCell(dir.path(), e.table, e.pos, e.col, e.text);
        EXPECT_EQ(shown, e.expected) << describe(shown);
        expectSame(snapshot(dir.path()), expected);
        expectOnlyRecordChanged(dbfBefore, readFile(dbf), e.pos);
        if (hasMemo) expectOnlyGrown(memoBefore, readFile(memo));
        for (const auto& f : fs::directory_iterator(dir.path()))
            EXPECT_EQ(f.path().string().find("-journal"), std::string::npos) << f.path();

        if (!e.dbfread) continue;
        const auto seen = dbfreadValue(dbf.string(), e.pos, e.field, e.files == &kPeople ? "gbk" : "cp1252");
        if (!seen) {
            if (!warnedNoDbfread) std::fprintf(stderr, "python3-dbfread is not installed: independent check skipped\n");
            warnedNoDbfread = true;
            continue;
        }
        EXPECT_EQ(*seen, e.dbfread);
    }
}

TEST(XbaseUpdate, HeaderDateIsTheDayOfTheEdit) {
    MORVELA_REQUIRE_SHARED();
    TempDir dir;
    copyTables(kPeople, dir.path());
    setCell(dir.path(), u"people", 0, 6, u"45");
    const std::string dbf = readFile(dir.path() / "people.dbf");
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // people.dbf counts years from 1900 (it holds 124 for 2024), so the new date does too.
    EXPECT_EQ(static_cast<uint8_t>(dbf[1]), tm.tm_year);
    EXPECT_EQ(static_cast<uint8_t>(dbf[2]), tm.tm_mon + 1);
    EXPECT_EQ(static_cast<uint8_t>(dbf[3]), tm.tm_mday);
}

TEST(XbaseUpdate, RefusedEditsSayWhyAndChangeNoByte) {
    MORVELA_REQUIRE_SHARED();
    struct Refusal {
        const TableFiles* files;
        const char16_t* table;
        int col;
        const char16_t* text;
        int number;
        const char* messageStart;
        bool readOnly = false;
    };
    const Refusal cases[] = {
        {&kPeople, u"people", 0, u"一二三四五六七", err::DataTypeMismatch, "文本太长,此列最多 12 个字节"},
        {&kPeople, u"people", 0, u"笑😀", err::DataTypeMismatch, "字符“😀”不能用本表的代码页 936 保存"},
        {&kPeople, u"people", 6, u"12345", err::DataTypeMismatch, "数值太大,此列宽 3 位"},
        {&kPeople, u"people", 4, u"2024-01-01 10:00:00", err::DataTypeMismatch, "此列只能保存日期"},
        {&kPeople, u"people", 2, u"abc", err::DataTypeMismatch, "不是有效的数字"},
        {&kPeople, u"people", 7, u"新备注", err::NotUpdatable, "文件只读,不能修改", true},
        {&kDbase3, u"dbase_83", 11,
         u"a\x1A"
         u"b",
         err::DataTypeMismatch, "备注中不能含有字符 0x1A"},
        {&kCalls, u"calls", 1, u"99", err::NotUpdatable, "此列有索引,不能修改"},
        {&kIssue115, u"issue115", 1, u"ALTUL", err::NotUpdatable, "此列有索引,不能修改"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::toUtf8(c.text));
        TempDir dir;
        copyTables(*c.files, dir.path());
        std::map<std::string, std::string> before;
        for (const auto& f : fs::directory_iterator(dir.path())) before[f.path().string()] = readFile(f.path());
        try {
            setCell(dir.path(), c.table, 0, c.col, c.text, c.readOnly);
            ADD_FAILURE() << "the edit was accepted";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.number(), c.number);
            EXPECT_EQ(std::string(e.what()).rfind(c.messageStart, 0), 0u) << e.what();
        }
        std::map<std::string, std::string> after;
        for (const auto& f : fs::directory_iterator(dir.path())) after[f.path().string()] = readFile(f.path());
        EXPECT_TRUE(before == after) << "a refused edit changed a file";
    }
}

TEST(XbaseUpdate, ReadOnlyFileShowsItsRecordsAndRefusesEdits) {
    MORVELA_REQUIRE_SHARED();
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    copyTables(kPeople, dir.path());
    for (const auto& f : fs::directory_iterator(dir.path()))
        fs::permissions(f.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = readFile(dir.path() / "people.dbf");
    const int status = runUnprivileged([&] {
        try {
            auto db = openFolder(dir.path());
            auto rs = db->OpenRecordset(u"people");
            if (rs->Fields()(0).Value() != Value(std::u16string(u"张伟"))) return 1;
            rs->Edit();
            rs->Fields()(0).SetValue(std::u16string(u"李四"));
            try {
                rs->Update();
                return 2;
            } catch (const EngineError& e) {
                if (e.number() != err::NotUpdatable || std::string(e.what()) != "文件只读,不能修改") return 3;
            }
            if (rs->Fields()(0).Value() != Value(std::u16string(u"张伟"))) return 4;
            return 0;
        } catch (const EngineError&) {
            return 5;
        }
    });
    if (status < 0) GTEST_SKIP() << "cannot run a child without privileges here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(dir.path() / "people.dbf"), before);
}

TEST(XbaseUpdate, CrashAtEveryStepLeavesTheOldOrTheNewRecord) {
    MORVELA_REQUIRE_SHARED();
    struct Case {
        int col;
        const char16_t* text;
        Value value;
        const char* crashIn;  // the file whose write is stopped
    };
    const Case cases[] = {
        {0, u"赵六", std::u16string(u"赵六"), ".dbf"},
        {7, u"崩溃前写的备注", std::u16string(u"崩溃前写的备注"), ".fpt"},
        {7, u"崩溃前写的备注", std::u16string(u"崩溃前写的备注"), ".dbf"},
    };
    for (const auto& c : cases) {
        for (const io::WriteStep step : kAllSteps) {
            SCOPED_TRACE(std::string(c.crashIn) + " after " + io::writeStepName(step) + ", column " +
                         std::to_string(c.col));
            TempDir dir;
            copyTables(kPeople, dir.path());
            const Snapshot before = snapshot(dir.path());
            Snapshot after = before;
            after[u"people"][1][static_cast<size_t>(c.col)] = c.value;
            {
                CrashAt crash(step, c.crashIn);
                EXPECT_THROW(setCell(dir.path(), u"people", 1, c.col, c.text), SimulatedCrash);
            }
            // Reopening recovers; the dbf's own write completes only at its last step.
            const bool isNew = step == io::WriteStep::JournalRemoved && std::string(c.crashIn) == ".dbf";
            expectSame(snapshot(dir.path()), isNew ? after : before);
            for (const auto& f : fs::directory_iterator(dir.path()))
                EXPECT_EQ(f.path().string().find("-journal"), std::string::npos) << f.path();
            // And the table takes the edit afterwards.
            setCell(dir.path(), u"people", 1, c.col, c.text);
            expectSame(snapshot(dir.path()), after);
        }
    }
}

TEST(XbaseUpdate, DamagedMemoFileRefusesMemoEditsAndIsLeftAsItIs) {
    MORVELA_REQUIRE_SHARED();
    const std::pair<const char*, std::function<void(std::string&)>> damages[] = {
        {"block size 0", [](std::string& f) { f[6] = f[7] = 0; }},
        {"header cut short", [](std::string& f) { f.resize(12); }},
    };
    for (const auto& [what, apply] : damages) {
        SCOPED_TRACE(what);
        TempDir dir;
        copyTables(kPeople, dir.path());
        std::string fpt = readFile(dir.path() / "people.fpt");
        apply(fpt);
        writeFile(dir.path() / "people.fpt", fpt);
        const std::string dbf = readFile(dir.path() / "people.dbf");
        try {
            setCell(dir.path(), u"people", 0, 7, u"新备注");
            ADD_FAILURE() << "the edit was accepted";
        } catch (const EngineError& e) {
            EXPECT_TRUE(e.number() == err::Corrupt || e.number() == err::NotUpdatable) << e.what();
        }
        EXPECT_TRUE(readFile(dir.path() / "people.fpt") == fpt);
        EXPECT_TRUE(readFile(dir.path() / "people.dbf") == dbf);
        // The other columns of the table can still be changed.
        EXPECT_EQ(setCell(dir.path(), u"people", 0, 6, u"50"), Value(50.0));
    }
}

// A next-free-block word far past the end of the memo file (a damaged header): the memo
// still goes at the end, and the file grows by its blocks alone.
TEST(XbaseUpdate, MemoGoesAtTheEndWhateverTheNextFreeBlockSays) {
    MORVELA_REQUIRE_SHARED();
    TempDir dir;
    copyTables(kPeople, dir.path());
    std::string fpt = readFile(dir.path() / "people.fpt");
    const size_t blockSize = static_cast<uint8_t>(fpt[6]) << 8 | static_cast<uint8_t>(fpt[7]);
    ASSERT_GT(blockSize, 0u);
    fpt[0] = '\x00';  // block 0x00400000, gigabytes past the end
    fpt[1] = '\x40';
    fpt[2] = fpt[3] = '\x00';
    writeFile(dir.path() / "people.fpt", fpt);
    const std::u16string text(300, u'备');
    EXPECT_EQ(setCell(dir.path(), u"people", 0, 7, text), Value(text));
    const std::string after = readFile(dir.path() / "people.fpt");
    const size_t end = (fpt.size() + blockSize - 1) / blockSize * blockSize;
    EXPECT_EQ(after.size(), end + (8 + 600 + blockSize - 1) / blockSize * blockSize);
    EXPECT_EQ(snapshot(dir.path())[u"people"][0][7], Value(text));
}

// Fields whose width does not suit their kind (a damaged header): an edit of one is
// refused and writes nothing, since the value would spill over the next field or past
// the record, or (a blob pointer one byte wide, shown as its raw byte) not read back as
// set; the table's other fields still take edits.
TEST(XbaseUpdate, FieldsOfTheWrongWidthForTheirKindAreNotWritten) {
    TempDir dir;
    std::string dbf(32, '\0');
    dbf[0] = '\x03';
    dbf[4] = 1;                                      // one record
    dbf[8] = static_cast<char>(32 + 4 * 32 + 1);     // header length
    dbf[10] = static_cast<char>(1 + 4 + 0 + 6 + 1);  // record length
    const auto field = [&](const char* name, char type, int width) {
        std::string f(32, '\0');
        f.replace(0, std::strlen(name), name);
        f[11] = type;
        f[16] = static_cast<char>(width);
        dbf += f;
    };
    field("NAME", 'C', 4);
    field("FLAG", 'L', 0);
    field("DAY", 'D', 6);
    field("BLOB", 'W', 1);
    dbf += '\x0D';
    dbf += " abcd202401 ";
    dbf += '\x1A';
    writeFile(dir.path() / "odd.dbf", dbf);
    const std::pair<int, const char16_t*> refused[] = {{1, u"True"}, {2, u"2024-02-29"}, {3, u""}};
    for (const auto& [col, text] : refused) {
        SCOPED_TRACE(col);
        try {
            setCell(dir.path(), u"odd", 0, col, text);
            ADD_FAILURE() << "the edit was accepted";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.number(), err::NotUpdatable);
            EXPECT_NE(std::string(e.what()).find("与其类型"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(readFile(dir.path() / "odd.dbf") == dbf);
    }
    EXPECT_EQ(setCell(dir.path(), u"odd", 0, 0, u"wxyz"), Value(std::u16string(u"wxyz")));
    EXPECT_EQ(readFile(dir.path() / "odd.dbf").substr(dbf.size() - 13, 12), " wxyz202401 ");
}

TEST(XbaseUpdate, CompoundIndexListingEndlessTagsIsNotRead) {
    // A tag-name tree of nine 1-byte-entry leaves, each listing the header at 0 488 times:
    // a 5 KB file whose tags would come to more than 2 MB of headers.
    std::string cdx(1024 + 9 * 512, '\0');
    const auto put16 = [&](size_t at, uint16_t v) {
        cdx[at] = static_cast<char>(v & 0xFF);
        cdx[at + 1] = static_cast<char>(v >> 8);
    };
    cdx[1] = '\x02';  // the root, at 512
    put16(12, 10);     // key length
    put16(512, 0x01);  // root, interior
    put16(512 + 2, 9);
    for (size_t i = 0; i < 9; ++i) {
        const uint32_t child = 1024 + 512 * static_cast<uint32_t>(i);
        const size_t entry = 512 + 12 + i * 18 + 14;  // key, record, then the child (big-endian)
        for (int b = 0; b < 4; ++b) cdx[entry + static_cast<size_t>(b)] = static_cast<char>(child >> (8 * (3 - b)));
        put16(child, 0x02);  // leaf
        put16(child + 2, 488);
        cdx[child + 14] = '\xFF';  // record mask
        cdx[child + 23] = '\x01';  // bytes per entry
    }
    TempDir dir;
    const fs::path file = dir / "tags.cdx";
    writeFile(file, cdx);
    EXPECT_FALSE(xbase::indexHeaderBytes(file).has_value());
}

// A pipe (or a folder) where an index or the .inf list of indexes belongs: the edit is
// refused as for an index that cannot be read, at once rather than when some writer
// opens the pipe's other end.
TEST(XbaseUpdate, IndexFilesThatAreNoRegularFilesRefuseTheEditWithoutWaiting) {
    const std::string table = std::string("\x03\x7C\x06\x0F\x01\0\0\0\x41\0\x04\0", 12) + std::string(20, '\0') +
                              std::string("NAME\0\0\0\0\0\0\0C\0\0\0\0\x03", 17) + std::string(15, '\0') + "\x0D abc\x1A";
    struct Case {
        const char* inf;  // the .inf line, if any
        const char* odd;  // the file that is a pipe
        bool fifo;
    };
    const Case cases[] = {{nullptr, "t.cdx", true},
                          {nullptr, "t.inf", true},
                          {nullptr, "t.inf", false},
                          {"IDX1=name.idx", "name.idx", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.odd) + (c.fifo ? " (pipe)" : " (folder)"));
        TempDir dir;
        writeFile(dir / "t.dbf", table);
        if (c.inf) writeFile(dir / "t.inf", std::string(c.inf) + "\r\n");
        if (c.fifo)
            ASSERT_EQ(::mkfifo((dir / c.odd).c_str(), 0600), 0);
        else
            fs::create_directory(dir / c.odd);
        std::string message;
        ::alarm(20);  // an open that waits for a writer ends the test instead of hanging it
        try {
            setCell(dir.path(), u"t", 0, 0, u"xyz");
        } catch (const EngineError& e) {
            message = e.what();
        }
        ::alarm(0);
        EXPECT_EQ(message, "此表的索引文件无法读取,不能修改: " + (dir / c.odd));
        EXPECT_EQ(readFile(dir / "t.dbf"), table);
    }
}

TEST(XbaseUpdate, IndexedFieldsAreFoundInTheIndexHeadersAlone) {
    MORVELA_REQUIRE_SHARED();
    const auto refused = [](const fs::path& dir, const std::u16string& table, int col) -> std::string {
        try {
            setCell(dir, table, 0, col, u"7");
        } catch (const EngineError& e) {
            return e.what();
        }
        return "";
    };
    {
        // Key values past the tag headers that spell a field's name do not make it indexed;
        // a tag tree that leads out of the file is no index this program can read.
        TempDir dir;
        copyTables(kCalls, dir.path());
        const fs::path cdx = dir / "calls.CDX";
        std::string bytes = readFile(cdx);
        writeFile(cdx, bytes + std::string(512, '\0') + " subject SUBJECT subject " + std::string(487, '\0'));
        EXPECT_EQ(setCell(dir.path(), u"calls", 0, 4, u"Sell tea instead."),
                  Value(std::u16string(u"Sell tea instead.")));
        EXPECT_EQ(refused(dir.path(), u"calls", 1), "此列有索引,不能修改");
        bytes = readFile(cdx);
        bytes[3] = '\x7F';  // the root of the tag names
        writeFile(cdx, bytes);
        EXPECT_EQ(refused(dir.path(), u"calls", 4).rfind("此表的索引文件无法读取,不能修改: ", 0), 0u);
    }
    // Every compound index among the fixtures reads, each tag's expression found.
    for (const auto& [file, expressions] : std::vector<std::pair<const char*, std::vector<const char*>>>{
             {"vfp-foxprodb/calls.CDX", {"call_id", "contact_id"}},
             {"vfp-foxprodb/contacts.CDX", {"contact_id", "contact_type_id"}},
             {"vfp-foxprodb/setup.CDX", {"key_name"}},
             {"vfp-foxprodb/types.CDX", {"contact_type_id"}},
             {"fox26-phpxbase/issue115.cdx", {"denumire", "cod", ".not.deleted()"}},
             {"vfp-cn-coldstorage/ckgl.CDX", {"rkph", "khdm"}},
             {"vfp-cn-coldstorage/ckls.CDX", {"ph"}},
             {"vfp-cn-coldstorage/htyz.CDX", {"xwbh"}},
             {"vfp-cn-setpath/SETPATH.CDX", {"company"}}}) {
        SCOPED_TRACE(file);
        const auto headers = xbase::indexHeaderBytes(fixturesDir() / "dbf" / file);
        ASSERT_TRUE(headers.has_value());
        for (const char* e : expressions) EXPECT_NE(xbase::lowerAscii(*headers).find(e), std::string::npos) << e;
    }
    // dBase and FoxPro single indexes named by the table's .inf, and dBase IV's .mdx:
    // their headers name one field; the key values after them spell the others.
    const auto at = [](std::string s, size_t offset, const std::string& text) {
        s.replace(offset, text.size(), text);
        return s;
    };
    const std::string keyPage = at(std::string(512, '\0'), 8, "NAME AGE CITY");
    std::string mdx = at(at(std::string(1536, '\0'), 26, std::string(1, 32)), 28, "\x01");  // 32-byte entries, 1 tag
    mdx = at(at(mdx, 544, std::string("\x02\0\0\0CITY", 8)), 1024 + 24, "CITY");
    struct Case {
        const char* name;
        const char* inf;  // the .inf line, if any
        const char* file;
        std::string bytes;
        int indexed;  // the field the header names
    };
    const Case cases[] = {
        {"ndx", "NDX1=name.ndx", "name.ndx", at(std::string(512, '\0'), 24, "UPPER(NAME)") + keyPage, 0},
        {"idx", "IDX1=AGE.IDX", "age.idx", at(std::string(512, '\0'), 16, "STR(AGE,3)") + keyPage, 1},
        {"compact idx", "IDX1=age.idx", "age.idx",
         at(at(std::string(1024, '\0'), 14, std::string(1, 0x20)), 512, "age") + keyPage, 1},
        // .inf files come from Windows, their entries with its paths; a GBK name's second
        // byte may be the backslash (0x92 0x5C is 抃).
        {"idx by a Windows path", "IDX1=C:\\FOXPRO\\DATA\\AGE.IDX", "age.idx",
         at(std::string(512, '\0'), 16, "STR(AGE,3)") + keyPage, 1},
        {"idx of a GBK name", "NDX1=D:\\\x92\x5C.NDX", "\x92\x5C.ndx",
         at(std::string(512, '\0'), 24, "UPPER(NAME)") + keyPage, 0},
        {"mdx", nullptr, "t.mdx", mdx + keyPage, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "t.dbf", std::string("\x03\x7C\x06\x0F\x01\0\0\0\x81\0\x14\0", 12) + std::string(20, '\0') +
                                     at(std::string(32, '\0'), 0, std::string("NAME\0\0\0\0\0\0\0C\0\0\0\0\x08", 17)) +
                                     at(std::string(32, '\0'), 0, std::string("AGE\0\0\0\0\0\0\0\0N\0\0\0\0\x03", 17)) +
                                     at(std::string(32, '\0'), 0, std::string("CITY\0\0\0\0\0\0\0C\0\0\0\0\x08", 17)) +
                                     "\x0D Ann      30Oslo    \x1A");
        if (c.inf) writeFile(dir / "t.inf", std::string(c.inf) + "\r\n");
        writeFile(dir / c.file, c.bytes);
        for (int col = 0; col < 3; ++col)
            EXPECT_EQ(refused(dir.path(), u"t", col), col == c.indexed ? "此列有索引,不能修改" : "") << col;
    }
}

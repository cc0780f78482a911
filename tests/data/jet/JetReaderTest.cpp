// SPDX-License-Identifier: MIT
// The Access reader on a hand-built file (JetFileBuilder.h): rows, moved and deleted
// rows, long values, positions, the catalogue, passwords, and damaged structures,
// each of which must give an EngineError naming what is wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/Fixtures.h"
#include "data/Engine.h"
#include "data/jet/JetFileBuilder.h"
#include "data/jet/Rc4.h"
#include "data/text/CodePage.h"
#include "data/text/DumpForm.h"
#include "data/text/Utf.h"
#include "fuzz/JetFuzzInput.h"

namespace morvela {
namespace {

namespace fs = std::filesystem;
using testing::JetFileBuilder;
using Bytes = std::vector<uint8_t>;

// Gives each test its own temporary folder, with helpers that write an image there, open it and
// turn a table into text. The process id and test name in the folder's name keep tests running in
// parallel apart.
class JetReader : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("morvela-jet-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    // GoogleTest calls this after a failed assertion too, so the folder does not outlast a failing
    // test.
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const Bytes& bytes, const std::string& name = "t.mdb") {
        const fs::path p = dir_ / name;
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file before its path is returned. Writing the same name again replaces the earlier
        // contents.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }

    static std::shared_ptr<Database> open(const std::string& path, const std::string& connect = ";pwd=") {
        return DBEngine::Workspaces(0)->OpenDatabase(path, false, false, connect);
    }

    // The rows of a table in dump form, one string per row.
    static std::vector<std::string> rows(Database& db, const std::u16string& table) {
        std::vector<std::string> out;
        auto rs = db.OpenRecordset(table);
        // There is no MoveFirst: a newly opened recordset is expected to stand on its first row
        // already.
        for (; !rs->Eof(); rs->MoveNext()) {
            std::string r;
            for (int i = 0; i < rs->Fields().Count(); ++i)
                r += (i ? "," : "") + text::dumpValue(rs->Fields()(i).Value());
            out.push_back(r);
        }
        return out;
    }

    fs::path dir_;
};

// Runs f and checks that it throws an EngineError with this number and a message
// containing the text.
void expectError(const std::function<void()>& f, int number, const std::string& text) {
    // The text needs to be only part of the message. An exception of another type is not caught
    // here and fails the test through GoogleTest.
    try {
        f();
        ADD_FAILURE() << "no error; expected " << number << " with \"" << text << "\"";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.number(), number) << e.what();
        EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
}

// Reads every value of every table.
void readAll(Database& db) {
    for (const auto& tb : db.TableDefs()) {
        // Opening the linked table throws an error of its own, which would hide the one the damage
        // should cause.
        if (tb->Name() == u"Linked") continue;
        auto rs = db.OpenRecordset(tb->Name());
        for (; !rs->Eof(); rs->MoveNext())
            for (int i = 0; i < rs->Fields().Count(); ++i) (void)rs->Fields()(i).Value();
    }
}

// The quotes are included because dumpValue writes text as a JSON string.
const std::string kLongMemo = "\"" + std::string(JetFileBuilder::kMemoLength, 'm') + "\"";

// The third row is stored in slot 4 but must appear once, at slot 2's place, and the deleted
// "gone" must not appear. The three notes cover an inline memo, a chain of pieces and a single
// long-value row.
TEST_F(JetReader, ReadsRowsInSlotOrderWithMovedRowAtItsPointer) {
    auto db = open(write(JetFileBuilder().build()));
    EXPECT_EQ(rows(*db, u"T"), (std::vector<std::string>{"1,true,\"alpha\",\"short\"", "2,false,null," + kLongMemo,
                                                         "3,true,\"moved\",\"single piece\""}));
    auto rs = db->OpenRecordset(u"t");  // table names compare without case
    const auto& f = rs->Fields()(u"Name").Info();
    EXPECT_EQ(f.type, DataType::Text);
    // The definition stores 100 bytes; the size is given in characters.
    EXPECT_EQ(f.size, 50);
    EXPECT_EQ(rs->Fields()(3).Type(), DataType::Memo);
}

TEST_F(JetReader, CountsAndMovesByPosition) {
    auto db = open(write(JetFileBuilder().build()));
    auto rs = db->OpenRecordset(u"T");
    EXPECT_EQ(rs->RecordCount(), 1);  // before MoveLast: the records visited
    rs->MoveLast();
    EXPECT_EQ(rs->RecordCount(), 3);
    EXPECT_EQ(rs->Fields()(0).Value(), Value(int32_t{3}));
    rs->MovePrevious();
    EXPECT_EQ(rs->Fields()(0).Value(), Value(int32_t{2}));
    EXPECT_EQ(rs->AbsolutePosition(), 1);
    // Move takes a position counted from the start and not a distance. From record 1, Move(0)
    // lands on "alpha", whereas a relative move of zero would have stayed on Id 2, whose Name is
    // Null.
    rs->Move(0);
    EXPECT_EQ(rs->Fields()(2).Value(), Value(std::u16string(u"alpha")));
    rs->MoveNext();
    rs->MoveNext();
    EXPECT_EQ(rs->AbsolutePosition(), 2);
    // Stepping past the last record sets Eof and does not throw.
    rs->MoveNext();
    EXPECT_TRUE(rs->Eof());
}

TEST_F(JetReader, ListsTablesOfTheCatalogueOnly) {
    JetFileBuilder b;
    // The names are given out of order and in mixed case. Sorting by plain code units would put
    // "alpha2" and "beta" after "T", so the expected list shows that letter case is ignored.
    b.extraTables = {u"beta", u"Alpha", u"alpha2", u"MSysZ"};
    auto db = open(write(b.build()));
    std::vector<std::u16string> names;
    for (const auto& tb : db->TableDefs()) names.push_back(tb->Name());
    // System and linked tables are tables; the query and the object outside the
    // Tables container are not.
    EXPECT_EQ(names,
              (std::vector<std::u16string>{u"Alpha", u"alpha2", u"beta", u"Linked", u"MSysObjects", u"MSysZ", u"T"}));
    expectError([&] { db->OpenRecordset(u"Linked"); }, err::LinkedTable, "linked table");
    expectError([&] { db->OpenRecordset(u"Q1"); }, err::TableNotFound, "Q1");
    // Read as a table, the catalogue gives its rows unfiltered: the seven fixed ones, including
    // the decoy, the link and the query, and one for each extra table.
    EXPECT_EQ(rows(*db, u"MSysObjects").size(), 7u + b.extraTables.size());
}

TEST_F(JetReader, ChecksTheDatabasePassword) {
    JetFileBuilder b;
    b.password = u"Secret密码";
    const std::string path = write(b.build());
    EXPECT_EQ(rows(*open(path, ";pwd=Secret密码"), u"T").size(), 3u);
    // The wrong passwords are an empty one, two that differ only in letter case, one cut short and
    // one with a letter too many, so the comparison must be exact and cover the whole length.
    for (const char* wrong : {";pwd=", ";pwd=secret密码", ";pwd=Secret", ";pwd=Secret密码x", ";pwd=SECRET密码"}) {
        SCOPED_TRACE(wrong);
        expectError([&] { open(path, wrong); }, err::NotValidPassword, kNotValidPassword);
        // expectError swallows the exception, so the file is opened again to look at the message.
        // If this call does not throw, the line above has already recorded the failure.
        try {
            open(path, wrong);
        } catch (const EngineError& e) {
            EXPECT_EQ(std::string(e.what()).find("Secret"), std::string::npos);  // never shown
        }
    }
    // A file without a password opens with any.
    const std::string plain = write(JetFileBuilder().build(), "plain.mdb");
    // The last string checks that stray separators in the connect string do no harm when the file
    // has no password.
    for (const char* any : {";pwd=", ";pwd=whatever", ";pwd=;;=x"}) EXPECT_NO_THROW(open(plain, any)) << any;
}

// Sets the password of a Jet 3 file by re-encoding its header region.
Bytes withJet3Password(Bytes file, const std::string& password) {
    // RC4 only XORs its key stream, so the first call decodes the region and the second encodes it
    // again. Both must use the same start and length to keep the stream aligned. The region is 126
    // bytes here, against 128 in the Jet 4 builder.
    const uint8_t key[4] = {0xC7, 0xDA, 0x39, 0x6B};
    jet::rc4Apply(key, file.data() + 0x18, 126);
    // Jet 3 keeps the password as 20 single bytes in the database's code page, with zeros after
    // its end and no date mask. "Pa55" fills 0x42 to 0x45, and 0x46 to 0x55 become zero.
    for (size_t i = 0; i < 20; ++i) file[0x42 + i] = i < password.size() ? static_cast<uint8_t>(password[i]) : 0;
    jet::rc4Apply(key, file.data() + 0x18, 126);
    return file;
}

Bytes readBytes(const fs::path& p) {
    const std::string s = testing::readFile(p);
    return Bytes(s.begin(), s.end());
}

TEST_F(JetReader, ChecksJet3PasswordsInTheDatabaseCodePage) {
    MORVELA_REQUIRE_SHARED();
    const auto mdb = testing::fixturesDir() / "mdb";
    // The changed image goes to the test's own folder, so the shared fixture stays as it is.
    const std::string latin = write(withJet3Password(readBytes(mdb / "jet3-basic-types.mdb"), "Pa55"), "latin.mdb");
    EXPECT_NO_THROW(open(latin, ";pwd=Pa55"));
    expectError([&] { open(latin, ";pwd=pa55"); }, err::NotValidPassword, kNotValidPassword);
    expectError([&] { open(latin, ";pwd="); }, err::NotValidPassword, kNotValidPassword);

    // GBK text under a 1252 header: the password is in the code page the text is read in.
    std::string gbk;
    // A fatal check, because the rest of the test means nothing without the encoded password. The
    // two characters become four bytes in code page 936.
    ASSERT_TRUE(text::encodeStrict(936, u"学号", gbk));
    const std::string chinese =
        write(withJet3Password(readBytes(mdb / "jet3-gbk-scores-1252-header.mdb"), gbk), "gbk.mdb");
    EXPECT_NO_THROW(open(chinese, ";pwd=学号"));
    expectError([&] { open(chinese, ";pwd=学"); }, err::NotValidPassword, kNotValidPassword);
}

TEST_F(JetReader, Jet3CodePageGuessAndOverride) {
    MORVELA_REQUIRE_SHARED();
    const auto mdb = testing::fixturesDir() / "mdb";
    auto names = [&](const fs::path& p, const std::string& connect) {
        std::vector<std::string> out;
        for (const auto& tb : open(p.string(), connect)->TableDefs())
            if (tb->Name().compare(0, 4, u"MSys") != 0) out.push_back(text::toUtf8(tb->Name()));
        return out;
    };
    const auto scores = mdb / "jet3-gbk-scores-1252-header.mdb";
    const auto guessed = names(scores, ";pwd=");
    EXPECT_NE(std::find(guessed.begin(), guessed.end(), "学生成绩表"), guessed.end());
    const auto latin = names(scores, ";codepage=1252;pwd=");
    EXPECT_EQ(std::find(latin.begin(), latin.end(), "学生成绩表"), latin.end());
    // The code page changes how names are spelled, not which tables are found, so both lists have
    // the same length.
    EXPECT_EQ(latin.size(), guessed.size());
    // Real Windows-1252 text stays 1252 unless asked otherwise.
    const auto codes = mdb / "jet3-index-codes.mdb";
    auto db = open(codes.string());
    auto asked = open(codes.string(), ";codepage=936;pwd=");
    // The override must reach the values too: Table1 holds bytes that read differently in 1252 and
    // 936.
    EXPECT_NE(rows(*db, u"Table1"), rows(*asked, u"Table1"));
    // An unknown code page is refused, with its number in the message, and not replaced by a
    // default.
    expectError([&] { open(codes.string(), ";codepage=4242;pwd="); }, err::CannotOpen, "4242");
}

// One case of the table below: apply changes a good image, and the other fields say when the
// reader must notice and what the error must contain. With atOpen false, opening the file must
// still succeed.
struct Damage {
    const char* name;
    std::function<void(Bytes&)> apply;
    bool atOpen;  // fails when the database is opened (else when T is read)
    int number;
    const char* message;
};

TEST_F(JetReader, DamagedFilesGiveClearErrors) {
    using B = JetFileBuilder;
    // The values follow from the builder's layout. A slot table of 3,000 entries would need 14 +
    // 6,000 bytes, more than a page. In T's row 1 the Note starts at byte 6, after the two-byte
    // column count and the four-byte Id, because Name is Null; that is where the oversized length
    // goes.
    const std::vector<Damage> cases = {
        {"not a Jet file", [](Bytes& f) { f[4] = 'X'; }, true, err::UnrecognizedFormat, "not an Access database"},
        {"unknown version", [](Bytes& f) { f[0x14] = 0x09; }, true, err::UnrecognizedFormat, "unknown version 0x09"},
        {"cut inside the catalogue", [](Bytes& f) { f.resize(2 * B::kPage + 100); }, true, err::Corrupt, "cut short"},
        {"cut before the table's rows", [](Bytes& f) { f.resize(6 * B::kPage); }, false, err::Corrupt,
         "page 6 lies beyond the end of the file"},
        {"catalogue page of the wrong type", [](Bytes& f) { f[2 * B::kPage] = 0x04; }, true, err::Corrupt,
         "page 2 is not a table definition (type 0x04)"},
        {"table definition of the wrong type", [](Bytes& f) { f[B::kTableDef * B::kPage] = 0x01; }, false, err::Corrupt,
         "page 5 is not a table definition (type 0x01)"},
        {"definition chain loops",
         [](Bytes& f) {
             // Byte 4 holds the number of the next definition page, here the page itself. The
             // length must be raised as well, since a definition that fits in one page gives no
             // reason to follow the link.
             B::put32(f, B::kTableDef * B::kPage + 4, B::kTableDef);
             B::put32(f, B::kTableDef * B::kPage + 8, 3 * B::kPage);  // claims more than one page
         },
         false, err::Corrupt, "loops back to page 5"},
        {"column count beyond the definition", [](Bytes& f) { B::put16(f, B::kTableDef * B::kPage + 45, 900); }, false,
         err::Corrupt, "column descriptors lie outside it"},
        {"usage map points past its page's rows", [](Bytes& f) { f[B::kTableDef * B::kPage + 55] = 9; }, false,
         err::Corrupt, "points to row 9 of page 3"},
        {"row offset outside the page", [](Bytes& f) { B::put16(f, B::slotEntryAt(B::kTableData, 0), 0x0005); }, false,
         err::Corrupt, "row 0 spans bytes 5 to 4096"},
        {"slot table overruns the page", [](Bytes& f) { B::put16(f, B::kTableData * B::kPage + 12, 3000); }, false,
         err::Corrupt, "slot table of 3000 entries overruns the page"},
        {"variable offset outside the row",
         [](Bytes& f) {
             // Row 0 (25 + 2*... bytes): its Name offset, the second-to-last u16 before nv.
             const size_t end = B::kTableData * B::kPage + B::kPage;
             // Row 0 ends at the page's end with Name's offset, the variable-column count and one
             // null-mask byte, so the offset starts 2 + 2 + 1 = 5 bytes before it. The new value
             // 0x0FFF is the 4095 in the message.
             B::put16(f, end - 1 - 4, 0x0FFF);
         },
         false, err::Corrupt, "variable column 0 spans bytes 4095"},
        {"null mask larger than the row", [](Bytes& f) { B::put16(f, B::rowAt(f, B::kTableData, 0), 0x7FFF); }, false,
         err::Corrupt, "null mask of 32767 columns overruns it"},
        {"long value longer than the file",
         [](Bytes& f) { B::put32(f, B::rowAt(f, B::kTableData, 1) + 6, 0x00FFFFFF); }, false, err::Corrupt,
         "more than the file holds"},
        {"long-value chain loops", [](Bytes& f) { B::put32(f, B::rowAt(f, B::kLval, 0), (B::kLval << 8) | 0); }, false,
         err::Corrupt, "page chain of a long value loops"},
        {"long-value chain ends early", [](Bytes& f) { B::put32(f, B::rowAt(f, B::kLval, 0), 0); }, false, err::Corrupt,
         "ends after 2000 of its 2502 bytes"},
        {"moved-row pointers loop",
         [](Bytes& f) { B::put32(f, B::rowAt(f, B::kTableData, 2), (B::kTableData << 8) | 2); }, false, err::Corrupt,
         "chain of pointers that loops"},
        {"moved row points to a deleted row",
         [](Bytes& f) { B::put32(f, B::rowAt(f, B::kTableData, 2), (B::kTableData << 8) | 3); }, false, err::Corrupt,
         "row 3 of data page 6 has been deleted"},
    };
    const Bytes good = JetFileBuilder().build();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy, so damage does not add up from one case to the next.
        Bytes f = good;
        c.apply(f);
        const std::string path = write(f, "damaged.mdb");
        if (c.atOpen) {
            expectError([&] { open(path); }, c.number, c.message);
        } else {
            // The open stands outside expectError on purpose: an error this early would escape and
            // fail the test, which shows that the damage is noticed only on reading.
            auto db = open(path);
            expectError([&] { readAll(*db); }, c.number, c.message);
        }
    }
}

TEST_F(JetReader, MissingFileAndClosedDatabase) {
    expectError([&] { open((dir_ / "none.mdb").string()); }, err::FileNotFound, "none.mdb");
    auto db = open(write(JetFileBuilder().build()));
    auto rs = db->OpenRecordset(u"T");
    db->Close();
    // The recordset outlives the closed database. Either the move or the value may be what throws;
    // the test accepts both.
    expectError(
        [&] {
            rs->MoveNext();
            (void)rs->Fields()(3).Value();
        },
        err::ObjectClosed, "closed");
}

TEST_F(JetReader, APipeNamedAsADatabaseIsRefusedWithoutWaiting) {
    // Opening a pipe for reading waits for a writer that never comes.
    const fs::path pipe = dir_ / "pipe.mdb";
    // Mode 0600 lets the owner read the pipe, so a refusal cannot come from missing permissions.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    expectError([&] { open(pipe.string()); }, err::CannotOpen, "not a regular file");
}

TEST_F(JetReader, FileShortenedWhileOpenGivesAnError) {
    const std::string path = write(JetFileBuilder().build());
    auto db = open(path);
    auto rs = db->OpenRecordset(u"T");
    // Pages 0 to 3 remain, while the catalogue's rows and T's definition, rows and long values are
    // gone, although the recordset is already open.
    fs::resize_file(path, 4 * JetFileBuilder::kPage);  // another program cuts the file
    try {
        for (; !rs->Eof(); rs->MoveNext())
            for (int i = 0; i < rs->Fields().Count(); ++i) (void)rs->Fields()(i).Value();
        // If the loop ends without an error, MoveLast gives the reader one more chance to notice
        // before the test records a failure.
        rs->MoveLast();
        ADD_FAILURE() << "no error after the file was cut short";
    } catch (const EngineError& e) {
        // Both numbers are accepted, as the cut may show up as a failed read or as a structure
        // that no longer checks out.
        EXPECT_TRUE(e.number() == err::IoError || e.number() == err::Corrupt) << e.what();
    }
}

// Inputs the fuzzer found; each must open or fail with an EngineError, never crash, and
// so must a copy of each being edited.
TEST_F(JetReader, FuzzRegressionsFailCleanly) {
    const fs::path dir = testing::repoDir() / "fuzz" / "regressions" / "jet";
    // Without the folder the test is reported as skipped, not as passed.
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no regression inputs at " << dir;
    for (const auto& e : fs::directory_iterator(dir)) {
        SCOPED_TRACE(e.path().filename().string());
        // Each input is read with a plain connect string and again with a forced code page and a
        // password. Nothing here catches an EngineError, so one that leaves readJetFile fails the
        // test.
        for (const char* connect : {";pwd=", ";codepage=936;pwd=password"})
            fuzzing::readJetFile(e.path().string(), connect);
        const std::string bytes = testing::readFile(e.path());
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        // Editing changes the file, so it works on a scratch copy and the stored input stays
        // intact for later runs.
        const std::string copy = fuzzing::jetScratchFolder() + "/edit.mdb";
        fuzzing::writeJetInput(copy, data, bytes.size());
        fuzzing::editJetFile(copy, data, bytes.size());
        // Reading again after the edit checks that whatever the edit left behind can still be
        // opened or refused in an orderly way.
        fuzzing::readJetFile(copy, ";pwd=");
        // The name is the same for every input, so the copy is removed before the next one is
        // written.
        fs::remove(copy);
    }
}

}  // namespace
}  // namespace morvela

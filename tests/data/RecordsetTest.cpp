// SPDX-License-Identifier: MIT
// Recordset semantics over an in-memory source: moving, counting, positions, and
// the shared current record that the grid, the window and the dialog rely on.
#include <gtest/gtest.h>

#include "data/Engine.h"

using namespace morvela;

namespace {

// Rows 0..n-1; even row ids only, so ids and positions differ.
class MemorySource : public TableSource {
public:
    explicit MemorySource(int n) : n_(n) {
        fields_.push_back(FieldInfo{u"Id", DataType::Long});
        fields_.push_back(FieldInfo{u"Name", DataType::Text, 10});
    }
    const std::vector<FieldInfo>& fields() const override { return fields_; }
    // The row is set to 0 even for an empty source, so a caller must go by the returned flag.
    bool first(RowId& row) override {
        row = 0;
        return n_ > 0;
    }
    bool next(RowId& row) override {
        // Ids step by two, so three rows have ids 0, 2 and 4. The step from 4 leaves row at 6,
        // which is not below 2 * 3, and returns false.
        row += 2;
        return row < static_cast<RowId>(2 * n_);
    }
    int64_t count() override {
        ++counts;
        return n_;
    }
    RowId rowAt(int64_t position) override { return static_cast<RowId>(position * 2); }
    int64_t positionOf(RowId row) override { return static_cast<int64_t>(row / 2); }
    void read(RowId row, int field, Value& out) override {
        ++reads;
        // Halving the id gives back the position: row id 8 reads as Id 4 and Name "r4". The % 10
        // keeps the name to one digit, so names repeat from the eleventh row on.
        if (field == 0)
            out = static_cast<int32_t>(row / 2);
        else
            out.textBuffer() = u"r" + std::u16string(1, static_cast<char16_t>(u'0' + row / 2 % 10));
    }
    void update(RowId row, std::span<const FieldChange> changes) override {
        // The changes are copied because a span does not own its elements, and the test looks at
        // them after the call has returned.
        lastUpdateRow = row;
        lastChanges.assign(changes.begin(), changes.end());
    }

    int counts = 0;
    int reads = 0;
    // An odd number is never the id of a row here, so 999 cannot be mistaken for an update, not
    // even one of row 0.
    RowId lastUpdateRow = 999;
    std::vector<FieldChange> lastChanges;

private:
    int n_;
    std::vector<FieldInfo> fields_;
};

}  // namespace

TEST(Recordset, EmptyTableIsAtEofAtOnce) {
    auto rs = std::make_shared<Recordset>(std::make_shared<MemorySource>(0), u"t");
    EXPECT_TRUE(rs->Eof());
    // MoveLast on an empty table must simply return; an exception here would fail the test.
    rs->MoveLast();
    EXPECT_EQ(rs->RecordCount(), 0);
    EXPECT_THROW(rs->Fields()(0).Value(), EngineError);
}

TEST(Recordset, ReadsForwardAndCountsAfterMoveLast) {
    auto src = std::make_shared<MemorySource>(5);
    auto rs = std::make_shared<Recordset>(src, u"t");
    std::vector<int32_t> seen;
    for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) seen.push_back(rs->Fields()(0).Value().as<int32_t>());
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(src->counts, 0) << "a forward scan does not count";
    rs->MoveLast();
    EXPECT_EQ(rs->RecordCount(), 5);
    // The last of five rows is position 4, hence "r4". The field is declared as "Name", so this
    // lookup also shows that case is ignored.
    EXPECT_EQ(rs->Fields()(u"name").Value().as<std::u16string>(), u"r4");
    rs->MoveFirst();
    EXPECT_EQ(rs->AbsolutePosition(), 0);
}

TEST(Recordset, MovingIsSharedByEveryHolder) {
    auto rs = std::make_shared<Recordset>(std::make_shared<MemorySource>(3), u"t");
    std::shared_ptr<Recordset> grid = rs;  // the grid's reference
    // There is no MoveFirst before this: a new recordset already stands on its first record, so
    // one step reaches Id 1.
    rs->MoveNext();
    EXPECT_EQ(grid->Fields()(0).Value().as<int32_t>(), 1);
}

TEST(Recordset, ValuesAreDecodedOncePerRecord) {
    auto src = std::make_shared<MemorySource>(3);
    auto rs = std::make_shared<Recordset>(src, u"t");
    (void)rs->Fields()(1).Value();
    (void)rs->Fields()(1).Value();
    // Two reads of the same field reach the source once; the second is answered from the value
    // kept for the current record. Moving on drops that value, which makes the total 2 below.
    EXPECT_EQ(src->reads, 1);
    rs->MoveNext();
    (void)rs->Fields()(1).Value();
    EXPECT_EQ(src->reads, 2);
}

TEST(Recordset, MoveToPositionAndPrevious) {
    auto rs = std::make_shared<Recordset>(std::make_shared<MemorySource>(10), u"t");
    // Move takes a position, not a distance: Move(0) further down goes from position 9 to the
    // first record.
    rs->Move(7);
    EXPECT_EQ(rs->Fields()(0).Value().as<int32_t>(), 7);
    rs->MovePrevious();
    EXPECT_EQ(rs->AbsolutePosition(), 6);
    // Ten rows hold positions 0 to 9, so 10 is just past the end, and MovePrevious from there
    // lands on 9.
    rs->Move(10);
    EXPECT_TRUE(rs->Eof());
    rs->MovePrevious();
    EXPECT_EQ(rs->AbsolutePosition(), 9);
    rs->Move(0);
    rs->MovePrevious();
    EXPECT_TRUE(rs->Bof());
}

TEST(Recordset, UnknownFieldNameIsAnError) {
    auto rs = std::make_shared<Recordset>(std::make_shared<MemorySource>(1), u"t");
    try {
        rs->Fields()(u"nope");
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.number(), err::ItemNotFound);
    }
    // The source has fields 0 and 1, so 2 is the first index out of range.
    EXPECT_THROW(rs->Fields()(2), EngineError);
}

TEST(Recordset, EditUpdateHandsChangesToTheSource) {
    auto src = std::make_shared<MemorySource>(3);
    auto rs = std::make_shared<Recordset>(src, u"t");
    rs->MoveNext();
    // Without Edit first, SetValue must throw.
    EXPECT_THROW(rs->Fields()(1).SetValue(Value(std::u16string(u"x"))), EngineError);
    rs->Edit();
    rs->Fields()(1).SetValue(Value(std::u16string(u"x")));
    rs->Update();
    // The source gets the row id, not the position: position 1 is id 2.
    EXPECT_EQ(src->lastUpdateRow, 2u);
    ASSERT_EQ(src->lastChanges.size(), 1u);
    EXPECT_EQ(src->lastChanges[0].field, 1);
}

TEST(Connect, TakesTypeCodePageAndPassword) {
    struct Case {
        const char* connect;
        const char* type;
        int codePage;
        const char* password;
    } cases[] = {
        {";pwd=", "", 0, ""},
        {";pwd=a;b=c", "", 0, "a;b=c"},
        {"FoxPro 2.6", "FoxPro 2.6", 0, ""},
        {"FoxPro 2.6;codepage=1252", "FoxPro 2.6", 1252, ""},
        {";codepage=936;pwd=secret", "", 936, "secret"},
        {";PWD=Mixed", "", 0, "Mixed"},
    };
    for (const auto& c : cases) {
        // The password runs to the end of the string, semicolons included, so "a;b=c" stays whole
        // and codepage has to come before pwd. The key matches in either case, while the password
        // keeps its own.
        const auto info = parseConnect(c.connect);
        EXPECT_EQ(info.type, c.type) << c.connect;
        EXPECT_EQ(info.options.codePage, c.codePage) << c.connect;
        EXPECT_EQ(info.options.password, c.password) << c.connect;
    }
}

TEST(Names, CompareWithoutCaseAsTheCatalogueDoes) {
    EXPECT_EQ(compareNamesNoCase(u"abc", u"ABC"), 0);
    EXPECT_LT(compareNamesNoCase(u"abc", u"ABD"), 0);
    EXPECT_LT(compareNamesNoCase(u"MSysA", u"Table"), 0);
    EXPECT_LT(compareNamesNoCase(u"ab", u"abc"), 0);
    // The underscore (0x5F) lies between the upper-case and lower-case letters, so plain folding
    // to upper case would sort it after L and break this order.
    EXPECT_LT(compareNamesNoCase(u"a_b", u"Alpha"), 0) << "punctuation before letters";
}

TEST(Workspace, OneDefaultWorkspace) {
    EXPECT_EQ(DBEngine::Workspaces(0), DBEngine::Workspaces(0));
    EXPECT_THROW(DBEngine::Workspaces(1), EngineError);
}

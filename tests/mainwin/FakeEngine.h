// SPDX-License-Identifier: MIT
// A database engine in memory for the window tests: tables whose cells are computed
// from their position (a 100,000-row table costs nothing), counters of what the
// windows asked for, failures on demand, and an opener that stands for
// Workspace.OpenDatabase with an optional database password.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "data/Engine.h"

namespace morvela::testing {

// Answers the window's requests from memory: FakeOpener wraps its source in a Database,
// FakeDatabase hands out tables by name, and FakeTable computes each cell unless an update has
// stored another value for it. Tables are shared, not copied, so a test that keeps the pointer can
// set a failure flag or read a counter after the window has opened the table. Requests are counted
// before the failure flags are looked at, so a count includes the attempts that threw.
class FakeTable : public TableSource {
public:
    using Cell = std::function<Value(int64_t row, int field)>;
    FakeTable(std::vector<FieldInfo> fields, int64_t rows, Cell cell)
        : fields_(std::move(fields)), rows_(rows), cell_(std::move(cell)) {}

    const std::vector<FieldInfo>& fields() const override { return fields_; }
    // row is set to 0 even for an empty table; only the false result says that there is no such
    // row.
    bool first(RowId& row) override {
        row = 0;
        return rows_ > 0;
    }
    // Steps first and compares afterwards: with 3 rows, going on from row 2 leaves row at 3, one
    // past the end, and returns false.
    bool next(RowId& row) override { return static_cast<int64_t>(++row) < rows_; }
    int64_t count() override {
        ++counts;
        if (failCount) throw EngineError(err::Corrupt, "damaged table");
        return rows_;
    }
    // A RowId is the position itself, so both conversions are plain casts with no range check.
    RowId rowAt(int64_t position) override { return static_cast<RowId>(position); }
    int64_t positionOf(RowId row) override { return static_cast<int64_t>(row); }
    void read(RowId row, int field, Value& out) override {
        ++reads;
        // Holds each row once however many of its fields are read, whereas reads counts every
        // single cell.
        readRows.insert(static_cast<int64_t>(row));
        if (failReadField == field) throw EngineError(err::Corrupt, "damaged value");
        // An edited cell wins over the computed one, so a value written through update is what the
        // next read returns.
        const auto edited = edits.find({static_cast<int64_t>(row), field});
        out = edited != edits.end() ? edited->second : cell_(static_cast<int64_t>(row), field);
    }
    void update(RowId row, std::span<const FieldChange> changes) override {
        ++updates;
        // Thrown before the loop, so a refused update leaves edits as it was.
        if (refuseUpdate) throw EngineError(err::NotUpdatable, "the file is read-only");
        for (const auto& c : changes) edits[{static_cast<int64_t>(row), c.field}] = c.value;
    }

    int counts = 0;
    int64_t reads = 0;
    int updates = 0;
    bool failCount = false;
    bool refuseUpdate = false;
    // Fields are numbered from 0, so -1 matches none and every read succeeds.
    int failReadField = -1;
    std::set<int64_t> readRows;
    std::map<std::pair<int64_t, int>, Value> edits;

private:
    std::vector<FieldInfo> fields_;
    int64_t rows_;
    Cell cell_;
};

// Field 0 a Long (the position), field 1 a Text "r<position>".
inline std::shared_ptr<FakeTable> numberedTable(int64_t rows) {
    return std::make_shared<FakeTable>(std::vector<FieldInfo>{{u"ID", DataType::Long}, {u"NAME", DataType::Text, 20}},
                                       rows, [](int64_t row, int field) -> Value {
                                           if (field == 0) return static_cast<int32_t>(row);
                                           std::u16string s = u"r";
                                           // to_string gives narrow characters; digits can be
                                           // widened one by one because they have the same codes
                                           // in UTF-16.
                                           for (const char c : std::to_string(row)) s += static_cast<char16_t>(c);
                                           return s;
                                       });
}

class FakeDatabase : public DatabaseSource {
public:
    void add(std::u16string name, std::shared_ptr<FakeTable> table) { tables_.emplace_back(std::move(name), table); }
    std::vector<std::u16string> tableNames() override {
        if (failNames) throw EngineError(err::Corrupt, "damaged catalogue");
        std::vector<std::u16string> names;
        for (const auto& t : tables_) names.push_back(t.first);
        return names;
    }
    std::shared_ptr<TableSource> openTable(const std::u16string& name) override {
        ++opens[name];
        // An entry added with a null table is passed over here and ends in the same error as an
        // unknown name.
        for (const auto& t : tables_)
            if (t.first == name && t.second) return t.second;
        throw EngineError(err::TableNotFound, "no such table");
    }
    void close() override { ++closes; }

    bool failNames = false;
    int closes = 0;
    std::map<std::u16string, int> opens;

private:
    std::vector<std::pair<std::u16string, std::shared_ptr<FakeTable>>> tables_;
};

// Stands for Workspace.OpenDatabase: records every call; with a password set, an
// Access open with another one fails with 3031; failWith makes every open fail.
struct FakeOpener {
    // Starts as an empty database, so a test can open one without adding any tables.
    std::shared_ptr<FakeDatabase> source = std::make_shared<FakeDatabase>();
    std::string password;
    int failWith = 0;
    int failOnCall = -1;  // this call (0-based) fails with a damaged-file error
    std::vector<std::pair<std::string, std::string>> calls;

    std::function<std::shared_ptr<Database>(Workspace&, const std::string&, const std::string&)> fn() {
        // Captures this, so the opener must stay alive and in place as long as the function is
        // used. In return, changes to source, password or the failure settings count from the next
        // call on.
        return [this](Workspace&, const std::string& name, const std::string& connect) {
            calls.emplace_back(name, connect);
            // Tested first, so failWith takes precedence over failOnCall and the password.
            if (failWith) throw EngineError(failWith, "cannot open");
            // The call is already recorded, so its index is size minus 1: on the first call 1 - 1
            // = 0. The default of -1 matches no call.
            if (static_cast<int>(calls.size()) - 1 == failOnCall) throw EngineError(err::Corrupt, "damaged file");
            // Only a connect string that starts with ;pwd= is compared: with the password abc,
            // ;pwd=x is refused and ;pwd=abc opens. One without that prefix passes unchecked.
            if (!password.empty() && connect.rfind(";pwd=", 0) == 0 && connect != ";pwd=" + password)
                throw EngineError(err::NotValidPassword, kNotValidPassword);
            return std::make_shared<Database>(source, name);
        };
    }
};

}  // namespace morvela::testing

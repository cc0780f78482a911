// SPDX-License-Identifier: MIT
// A table held in memory, for documents whose every byte the tests know: any fields,
// any values, and an optional failure when a given record is read.
#pragma once

#include <memory>
#include <vector>

#include "data/Engine.h"

namespace morvela::testing {

// Serves rows from a vector through the TableSource interface, with the row id being simply the
// index into that vector. Positions and ids are therefore the same number, and rowAt and
// positionOf only convert the type. Each inner vector must hold a value for every field, as read
// does not check its indexes.
class MemoryTable : public TableSource {
public:
    MemoryTable(std::vector<FieldInfo> fields, std::vector<std::vector<Value>> rows)
        : fields_(std::move(fields)), rows_(std::move(rows)) {}

    const std::vector<FieldInfo>& fields() const override { return fields_; }
    bool first(RowId& row) override {
        row = 0;
        return !rows_.empty();
    }
    // Steps before comparing: with three rows, id 2 becomes 3 and the result is false.
    bool next(RowId& row) override { return ++row < rows_.size(); }
    int64_t count() override { return static_cast<int64_t>(rows_.size()); }
    RowId rowAt(int64_t position) override { return static_cast<RowId>(position); }
    int64_t positionOf(RowId row) override { return static_cast<int64_t>(row); }
    void read(RowId row, int field, Value& out) override {
        // A negative failAtRow means no failure; otherwise every field of that record throws,
        // before out is touched.
        if (failAtRow >= 0 && row == static_cast<RowId>(failAtRow))
            throw EngineError(err::Corrupt, "damaged record in the test table");
        out = rows_[row][static_cast<size_t>(field)];
    }

    int64_t failAtRow = -1;

private:
    std::vector<FieldInfo> fields_;
    std::vector<std::vector<Value>> rows_;
};

// Passing source hands back the table itself, so a test can set failAtRow after the recordset
// exists.
inline std::shared_ptr<Recordset> memoryRecordset(std::vector<FieldInfo> fields, std::vector<std::vector<Value>> rows,
                                                  std::shared_ptr<MemoryTable>* source = nullptr) {
    auto table = std::make_shared<MemoryTable>(std::move(fields), std::move(rows));
    if (source) *source = table;
    return std::make_shared<Recordset>(table, u"t");
}

}  // namespace morvela::testing

// SPDX-License-Identifier: MIT
// Stored memo values, sound and damaged, read by the reader and listed for freeing by an
// edit: both take the same walk, so they must agree on every definition and chain: the
// same bytes and rows, or the same refusal.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/EngineError.h"
#include "data/io/JournaledWrite.h"
#include "data/jet/ColumnValue.h"
#include "data/jet/JetHeader.h"
#include "data/jet/LongValueWrite.h"
#include "data/jet/PageFile.h"
#include "data/jet/PageSet.h"
#include "tests/data/edit/EditSupport.h"
#include "tests/data/jet/JetFileBuilder.h"

namespace morvela {
namespace {

using B = testing::JetFileBuilder;
using Bytes = std::vector<uint8_t>;

// The definition of a value of `length` bytes in `form`, pointing to `row` of the
// builder's long-value page (row 0 and 1: a chain of 2,004 + 506 bytes; row 2 a single
// row of 14 bytes).
Bytes definition(uint32_t length, uint8_t form, int row, Bytes inlineData = {}) {
    Bytes d;
    appendU32(d, length | (static_cast<uint32_t>(form) << 24));
    appendU32(d, row < 0 ? 0 : (B::kLval << 8) | static_cast<uint32_t>(row));
    appendU32(d, 0);
    d.insert(d.end(), inlineData.begin(), inlineData.end());
    return d;
}

struct Outcome {
    std::optional<size_t> length;  // the value's length, when it reads
    std::vector<uint32_t> rows;    // the rows an edit frees (page << 8 | row)
    std::string error;             // else the refusal (always 3049)
};

Outcome read(const std::string& path, const Bytes& def) {
    jet::PageFile file(path);
    const jet::JetHeader h = jet::readHeader(file);
    file.configure(h.format->pageSize, h.databaseKey);
    std::vector<uint8_t> scratch;
    try {
        return {
            jet::readLongValue(file, *h.format, def.data(), static_cast<uint16_t>(def.size()), scratch).size(), {}, {}};
    } catch (const EngineError& e) {
        EXPECT_EQ(e.number(), err::Corrupt) << e.what();
        return {std::nullopt, {}, e.what()};
    }
}

Outcome listRows(const std::string& path, const Bytes& def) {
    const jet::JetFormat* f = nullptr;
    uint32_t key = 0;
    {
        jet::PageFile file(path);
        const jet::JetHeader h = jet::readHeader(file);
        f = h.format;
        key = h.databaseKey;
    }
    io::JournaledWrite w(path);
    jet::PageSet pages(w, *f, key);
    try {
        Outcome o;
        for (const jet::RowPointer r : jet::longValueRows(pages, def)) o.rows.push_back(r.page << 8 | r.row);
        return o;
    } catch (const EngineError& e) {
        EXPECT_EQ(e.number(), err::Corrupt) << e.what();
        return {std::nullopt, {}, e.what()};
    }
}

// The builder's file with `damage` done, in dir.
std::string fileWith(const testing::TempDir& dir, const std::function<void(Bytes&)>& damage) {
    Bytes f = B().build();
    if (damage) damage(f);
    const std::string path = dir / "lv.mdb";
    testing::writeFile(path, std::string(f.begin(), f.end()));
    return path;
}

uint32_t lval(int row) { return B::kLval << 8 | static_cast<uint32_t>(row); }

TEST(LongValueChain, SoundValuesReadWholeAndListEveryRowTheyOwn) {
    struct Case {
        const char* what;
        Bytes def;
        size_t length;
        std::vector<uint32_t> rows;
    };
    const uint32_t chain = B::kMemoLength + 2;
    const Case cases[] = {
        {"a chain", definition(chain, jet::kLongValueChain, 0), chain, {lval(0), lval(1)}},
        {"a single row", definition(14, jet::kLongValueSingle, 2), 14, {lval(2)}},
        {"inline", definition(3, jet::kLongValueInline, -1, {1, 2, 3}), 3, {}},
        {"no definition", {}, 0, {}},
        // An empty value owns no row, whatever its pointer or form says.
        {"empty, pointing to a chain", definition(0, jet::kLongValueChain, 0), 0, {}},
        {"empty, of an unknown form", definition(0, 0xC0, 2), 0, {}},
        // The last piece may hold more than the value needs.
        {"a chain ending inside its last piece", definition(2010, jet::kLongValueChain, 0), 2010, {lval(0), lval(1)}},
    };
    testing::TempDir dir;
    const std::string path = fileWith(dir, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = read(path, c.def);
        EXPECT_EQ(r.length, c.length) << r.error;
        const Outcome e = listRows(path, c.def);
        EXPECT_EQ(e.rows, c.rows) << e.error;
        EXPECT_EQ(e.error, "");
    }
}

TEST(LongValueChain, DamagedValuesAreRefusedAlikeByTheReaderAndAnEdit) {
    const auto next = [](Bytes& f, int row, uint32_t to) { B::put32(f, B::rowAt(f, B::kLval, row), to); };
    struct Case {
        const char* what;
        Bytes def;
        std::function<void(Bytes&)> damage;
        const char* error;
    };
    const uint32_t chain = B::kMemoLength + 2;
    const Bytes chainDef = definition(chain, jet::kLongValueChain, 0);
    const Case cases[] = {
        {"a definition cut short", Bytes{1, 0, 0, 0x40, 0, 7}, nullptr, "6 bytes is cut short"},
        {"inline, overrunning its row", definition(9, jet::kLongValueInline, -1, {1, 2, 3}), nullptr,
         "overruns its row"},
        {"of an unknown form", definition(14, 0xC0, 2), nullptr, "unknown storage form"},
        {"longer than the file", definition(40000, jet::kLongValueChain, 0), nullptr, "more than the file holds"},
        {"a single row shorter than the value", definition(15, jet::kLongValueSingle, 2), nullptr,
         "has only 14 in its row on page 7"},
        {"a chain with no first row", definition(chain, jet::kLongValueChain, -1), nullptr,
         "ends after 0 of its 2502 bytes"},
        {"a chain that ends before the value", definition(chain + 1, jet::kLongValueChain, 0), nullptr,
         "ends after 2502 of its 2503 bytes"},
        {"a chain's row that does not exist", chainDef, [&](Bytes& f) { next(f, 0, lval(9)); },
         "points to row 9 of page 7, which has 3 rows"},
        {"a chain's deleted row", chainDef,
         [](Bytes& f) {
             const size_t at = B::slotEntryAt(B::kLval, 1);
             B::put16(f, at, B::u16(f, at) | jet::kSlotDeleted);
         },
         "points to deleted row 1 of page 7"},
        {"a chain pointing to itself", chainDef, [&](Bytes& f) { next(f, 0, lval(0)); }, "loops (at page 7)"},
        // The last row leads back to the first before the value is complete: a length
        // reached through a row read twice is no value either.
        {"a chain whose length is reached through a loop", definition(4000, jet::kLongValueChain, 0),
         [&](Bytes& f) { next(f, 1, lval(0)); }, "loops (at page 7)"},
        {"a loop that never reaches the length", definition(30000, jet::kLongValueChain, 0),
         [&](Bytes& f) { next(f, 1, lval(0)); }, "loops (at page 7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        const std::string path = fileWith(dir, c.damage);
        const Outcome r = read(path, c.def);
        EXPECT_EQ(r.length, std::nullopt);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        EXPECT_EQ(listRows(path, c.def).error, r.error);
    }
}

// An edit deletes the rows it lists: it lists none outside the long-value pages, though
// the reader shows what such a pointer finds.
TEST(LongValueChain, EditsListNoRowOutsideTheLongValuePages) {
    testing::TempDir dir;
    const std::string path = fileWith(dir, nullptr);
    Bytes def;
    appendU32(def, 8 | (uint32_t{jet::kLongValueSingle} << 24));
    appendU32(def, B::kTableData << 8);  // row 0 of the table's data page
    appendU32(def, 0);
    EXPECT_EQ(read(path, def).length, 8u);
    EXPECT_NE(listRows(path, def).error.find("not a long-value page"), std::string::npos);
    // Nor beyond the file or on its header.
    for (const uint32_t to : {uint32_t{0x00FFFF00}, uint32_t{1}}) {
        B::put32(def, 4, to);
        EXPECT_NE(listRows(path, def).error.find("points outside the file"), std::string::npos) << to;
    }
}

}  // namespace
}  // namespace morvela

// SPDX-License-Identifier: MIT
// The row writer puts every row of every shared Access fixture back together byte for
// byte from its parts (Jet 3 jump tables and Jet 4 slack included), so a rewritten row
// differs from the stored one only where a value changed.
#include <gtest/gtest.h>

#include <filesystem>

#include "data/Engine.h"
#include "data/jet/DataPage.h"
#include "data/jet/JetHeader.h"
#include "data/jet/JetTable.h"
#include "data/jet/JetUpdate.h"
#include "data/jet/PageFile.h"
#include "data/text/Utf.h"
#include "tests/common/Fixtures.h"

using namespace morvela;
using namespace morvela::testing;
namespace fs = std::filesystem;

// A row is rewritten within its page only when every slot of the page has sane bounds;
// every data page of the fixtures must pass that check, or their rows could not be edited.
TEST(JetRowCodec, EveryFixtureDataPageHasRowsPackedInSlotOrder) {
    MORVELA_REQUIRE_SHARED();
    size_t pages = 0;
    for (const auto& entry : fs::directory_iterator(fixturesDir() / "mdb")) {
        if (entry.path().extension() != ".mdb") continue;
        SCOPED_TRACE(entry.path().filename().string());
        jet::PageFile file(entry.path().string());
        const jet::JetHeader header = jet::readHeader(file);
        file.configure(header.format->pageSize, header.databaseKey);
        for (uint32_t n = 1; n < file.pageCount(); ++n) {
            const uint8_t* p = file.page(n);
            if (p[0] != jet::kPageData || p[1] != 0x01) continue;
            const uint16_t slots = jet::slotCount(p, *header.format, n);
            for (uint16_t s = 0; s < slots; ++s)
                EXPECT_NO_THROW(jet::slotBounds(p, *header.format, n, s)) << "page " << n;
            ++pages;
        }
    }
    EXPECT_GT(pages, 100u);
}

TEST(JetRowCodec, EveryFixtureRowIsReproducedFromItsParts) {
    MORVELA_REQUIRE_SHARED();
    size_t rows = 0, files = 0;
    for (const auto& entry : fs::directory_iterator(fixturesDir() / "mdb")) {
        if (entry.path().extension() != ".mdb") continue;
        SCOPED_TRACE(entry.path().filename().string());
        OpenOptions options;
        if (entry.path().filename().string().find("password") != std::string::npos) continue;  // needs its password
        std::shared_ptr<DatabaseSource> db;
        try {
            db = openJetFile(entry.path().string(), options);
        } catch (const EngineError& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        ++files;
        for (const auto& name : db->tableNames()) {
            std::shared_ptr<TableSource> source;
            try {
                source = db->openTable(name);
            } catch (const EngineError&) {
                continue;  // linked tables
            }
            auto* table = dynamic_cast<jet::JetTable*>(source.get());
            ASSERT_NE(table, nullptr);
            const auto& def = table->definition();
            RowId row = 0;
            for (bool more = table->first(row); more; more = table->next(row)) {
                const jet::RowLayout& layout = table->layoutOf(row);
                const auto model = jet::decodeRow(*def.format, def, layout.data(), layout.length());
                ASSERT_TRUE(model.has_value()) << text::toUtf8(name);
                const auto again = jet::encodeRow(*def.format, *model);
                ASSERT_EQ(again, std::vector<uint8_t>(layout.data(), layout.data() + layout.length()))
                    << text::toUtf8(name) << " page " << jet::JetTable::pageOf(row) << " row "
                    << jet::JetTable::slotOf(row);
                ++rows;
            }
        }
        db->close();
    }
    EXPECT_GT(files, 10u);
    EXPECT_GT(rows, 10000u);
}

// A damaged definition can number a column past what a row counts (Jet 3: a byte, Jet 4:
// two); such a row is refused, not written with its counts cut short or its null mask
// overrun.
TEST(JetRowCodec, RowsCountingMoreColumnsThanTheFormatHoldsAreRefused) {
    struct Case {
        const jet::JetFormat* format;
        uint32_t columns;
        size_t vars;
        bool fits;
    };
    const Case cases[] = {
        {&jet::kJet3Format, 255, 1, true},      {&jet::kJet3Format, 256, 1, false},
        {&jet::kJet3Format, 10, 256, false},    {&jet::kJet4Format, 1253, 1044, true},
        {&jet::kJet4Format, 0x10000, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns, " + std::to_string(c.vars) + " variable");
        jet::RowModel m;
        m.hasVarTable = true;
        m.vars.resize(c.vars);
        try {
            m.growColumns(c.columns);
            m.setPresent(static_cast<uint16_t>(c.columns - 1), true);
            const auto row = jet::encodeRow(*c.format, m);
            EXPECT_TRUE(c.fits);
            jet::TableDefinition def;
            def.format = c.format;
            def.varColumns = 1;
            const auto back = jet::decodeRow(*c.format, def, row.data(), row.size());
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(back->columnCount, c.columns);
            EXPECT_EQ(back->vars.size(), c.vars);
            EXPECT_TRUE(back->present(static_cast<uint16_t>(c.columns - 1)));
        } catch (const EngineError& e) {
            EXPECT_FALSE(c.fits) << e.what();
            EXPECT_EQ(e.number(), err::Corrupt);
        }
    }
    jet::RowModel m;
    EXPECT_THROW(m.setPresent(0xFFFF, true), EngineError);  // 65,536 columns
}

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

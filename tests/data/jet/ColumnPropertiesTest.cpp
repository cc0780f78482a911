// Access's column properties from a real catalogue blob (jet4-basic-types.mdb, Table1's
// LvProp, kept whole on a long-value page): Allow zero length is No for the text columns
// A and B, Required No everywhere; cut or damaged blobs give what they can and never
// read outside themselves.
#include <gtest/gtest.h>

#include "data/jet/ColumnProperties.h"
#include "tests/common/Fixtures.h"

using namespace morvela;
using namespace morvela::jet;

namespace {

TableDefinition basicTable1() {
    TableDefinition def;
    for (const char16_t* name : {u"A", u"B", u"C", u"D"}) {
        JetColumn c;
        c.name = name;
        c.rawName = std::string(1, static_cast<char>(name[0])) + std::string(1, '\0');  // UTF-16LE
        def.columns.push_back(c);
    }
    return def;
}

}  // namespace

TEST(ColumnProperties, ReadFromTheCatalogueBlobAndSafeOnDamage) {
    MORVELA_REQUIRE_SHARED();
    const std::string file =
        morvela::testing::readFile(morvela::testing::fixturesDir() / "mdb" / "jet4-basic-types.mdb");
    const size_t at = 120686, length = 2194;
    ASSERT_GE(file.size(), at + length);
    ASSERT_EQ(file.substr(at, 4), std::string("MR2\0", 4));
    const std::vector<uint8_t> blob(file.begin() + static_cast<long>(at),
                                    file.begin() + static_cast<long>(at + length));

    TableDefinition def = basicTable1();
    applyColumnProperties(blob, def);
    EXPECT_FALSE(def.columns[0].allowZeroLength);
    EXPECT_FALSE(def.columns[1].allowZeroLength);
    EXPECT_TRUE(def.columns[2].allowZeroLength);
    for (const auto& c : def.columns) EXPECT_FALSE(c.required);

    // Every cut, and every byte set to 0xFF in turn: no read outside the blob (the
    // sanitizers watch), and never a rule the blob does not state.
    for (size_t n = 0; n <= blob.size(); ++n) {
        TableDefinition cut = basicTable1();
        applyColumnProperties(std::span(blob.data(), n), cut);
        EXPECT_TRUE(cut.columns[2].allowZeroLength);
    }
    for (size_t i = 0; i < blob.size(); ++i) {
        std::vector<uint8_t> damaged = blob;
        damaged[i] = 0xFF;
        TableDefinition d = basicTable1();
        applyColumnProperties(damaged, d);
    }
}

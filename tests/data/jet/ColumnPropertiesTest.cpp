// SPDX-License-Identifier: MIT
// Access's column properties from a real catalogue blob (jet4-basic-types.mdb, Table1's
// LvProp, kept whole on a long-value page): Allow zero length is No for the text columns
// A and B, Required No everywhere. A cut blob gives the objects before the cut and no
// part of one, a damaged one never reads outside itself.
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

    const PropertyBlob whole = readPropertyBlob(blob);
    EXPECT_FALSE(whole.jet3);
    // The table's own properties, then one object for each column, named as stored.
    ASSERT_GE(whole.objects.size(), 5u);
    EXPECT_EQ(whole.objects[0].kind, 0x00);
    EXPECT_TRUE(whole.objects[0].rawName.empty());
    for (size_t i = 1; i < whole.objects.size(); ++i) EXPECT_EQ(whole.objects[i].kind, 0x01);

    TableDefinition def = basicTable1();
    applyColumnProperties(whole, def);
    EXPECT_FALSE(def.columns[0].allowZeroLength);
    EXPECT_FALSE(def.columns[1].allowZeroLength);
    EXPECT_TRUE(def.columns[2].allowZeroLength);
    for (const auto& c : def.columns) EXPECT_FALSE(c.required);

    // Every cut, and every byte set to 0xFF in turn: no read outside the blob (the
    // sanitizers watch), never a rule the blob does not state, and from a cut only
    // whole objects the blob has.
    for (size_t n = 0; n <= blob.size(); ++n) {
        const PropertyBlob cut = readPropertyBlob(std::span(blob.data(), n));
        ASSERT_LE(cut.objects.size(), whole.objects.size()) << n;
        for (size_t i = 0; i < cut.objects.size(); ++i) EXPECT_EQ(cut.objects[i], whole.objects[i]) << n;
        TableDefinition d = basicTable1();
        applyColumnProperties(cut, d);
        EXPECT_TRUE(d.columns[2].allowZeroLength);
    }
    for (size_t i = 0; i < blob.size(); ++i) {
        std::vector<uint8_t> damaged = blob;
        damaged[i] = 0xFF;
        TableDefinition d = basicTable1();
        applyColumnProperties(readPropertyBlob(damaged), d);
    }
}

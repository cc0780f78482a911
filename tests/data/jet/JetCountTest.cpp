// SPDX-License-Identifier: MIT
// The count of a table large enough to be counted on several threads: the position
// index it builds agrees with a walk of the table, row by row.
#include <gtest/gtest.h>

#include "common/Fixtures.h"
#include "data/Engine.h"

using namespace morvela;

TEST(JetCount, TheIndexOfAManyPageTableAgreesWithAWalk) {
    MORVELA_REQUIRE_SHARED();
    const auto path = morvela::testing::fixturesDir() / "mdb" / "jet4-cn-11564-rows.mdb";
    const auto source = openJetFile(path.string(), OpenOptions{});
    const auto table = source->openTable(u"Word");
    std::vector<RowId> walked;
    RowId row = 0;
    for (bool more = table->first(row); more; more = table->next(row)) walked.push_back(row);
    ASSERT_EQ(table->count(), static_cast<int64_t>(walked.size()));
    EXPECT_EQ(walked.size(), 11564u);
    for (size_t i = 0; i < walked.size(); ++i) {
        ASSERT_EQ(table->rowAt(static_cast<int64_t>(i)), walked[i]) << i;
        ASSERT_EQ(table->positionOf(walked[i]), static_cast<int64_t>(i)) << i;
    }
}

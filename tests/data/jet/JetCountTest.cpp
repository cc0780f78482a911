// SPDX-License-Identifier: MIT
// The count of a table large enough to be counted on several threads: the position
// index it builds agrees with a walk of the table, row by row, whether the pages are
// read (many cores) or, on one core, looked at in place, and whatever Jet's own row
// counter says (it only sizes the lists the threads fill, and may be stale or damaged).
#include <gtest/gtest.h>
#include <sched.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/Fixtures.h"
#include "data/Engine.h"

using namespace morvela;

namespace {

// The calling thread on one core while it lives, where the machine lets it.
class OnOneCore {
public:
    OnOneCore() {
        if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &saved_)) {
                CPU_SET(c, &one);
                break;
            }
        pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OnOneCore() {
        if (pinned_) ::sched_setaffinity(0, sizeof saved_, &saved_);
    }
    OnOneCore(const OnOneCore&) = delete;
    OnOneCore& operator=(const OnOneCore&) = delete;
    bool pinned() const { return pinned_; }

private:
    cpu_set_t saved_{};
    bool pinned_ = false;
};

const auto kFixture = "jet4-cn-11564-rows.mdb";

void expectIndexAgreesWithWalk(const std::string& what,
                               const std::filesystem::path& path = morvela::testing::fixturesDir() / "mdb" / kFixture) {
    const auto source = openJetFile(path.string(), OpenOptions{});
    const auto table = source->openTable(u"Word");
    std::vector<RowId> walked;
    RowId row = 0;
    for (bool more = table->first(row); more; more = table->next(row)) walked.push_back(row);
    ASSERT_EQ(table->count(), static_cast<int64_t>(walked.size())) << what;
    EXPECT_EQ(walked.size(), 11564u) << what;
    for (size_t i = 0; i < walked.size(); ++i) {
        ASSERT_EQ(table->rowAt(static_cast<int64_t>(i)), walked[i]) << what << ", row " << i;
        ASSERT_EQ(table->positionOf(walked[i]), static_cast<int64_t>(i)) << what << ", row " << i;
    }
}

}  // namespace

TEST(JetCount, TheIndexOfAManyPageTableAgreesWithAWalk) {
    MORVELA_REQUIRE_SHARED();
    expectIndexAgreesWithWalk("every core");
    const OnOneCore one;
    if (!one.pinned()) GTEST_SKIP() << "the thread cannot be kept to one core here";
    expectIndexAgreesWithWalk("one core");
}

TEST(JetCount, AWrongRowCounterChangesNothingButTheSizeOfTheLists) {
    MORVELA_REQUIRE_SHARED();
    namespace fs = std::filesystem;
    std::string bytes = morvela::testing::readFile(morvela::testing::fixturesDir() / "mdb" / kFixture);
    // The table's definition page: the one whose counter (offset 16) holds its 11,564 rows.
    size_t counter = 0;
    for (size_t p = 0; p < bytes.size() / 4096 && counter == 0; ++p) {
        uint32_t n = 0;
        std::memcpy(&n, bytes.data() + p * 4096 + 16, 4);
        if (bytes[p * 4096] == 0x02 && n == 11564) counter = p * 4096 + 16;
    }
    ASSERT_NE(counter, 0u);
    // Too few for every thread's share, for some, about right, too many, and absurd.
    for (const uint32_t stored : {0u, 1u, 3000u, 10900u, 11200u, 11400u, 11564u, 12000u, 40000u, 0xFFFFFFFFu}) {
        std::memcpy(bytes.data() + counter, &stored, 4);
        const fs::path copy = fs::path(::testing::TempDir()) / ("count-" + std::to_string(stored) + ".mdb");
        std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
        expectIndexAgreesWithWalk("counter " + std::to_string(stored), copy);
        fs::remove(copy);
    }
}

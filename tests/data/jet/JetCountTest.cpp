// SPDX-License-Identifier: MIT
// The count of a table large enough to be counted on several threads: the position
// index it builds agrees with a walk of the table, row by row, whether the pages are
// read (many cores) or, on one core, looked at in place.
#include <gtest/gtest.h>
#include <sched.h>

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

void expectIndexAgreesWithWalk(const std::string& what) {
    const auto path = morvela::testing::fixturesDir() / "mdb" / "jet4-cn-11564-rows.mdb";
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

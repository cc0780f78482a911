// SPDX-License-Identifier: MIT
// The count of a table large enough to be counted on several threads: the position
// index it builds agrees with a walk of the table, row by row, whether the pages are
// read (many cores) or, on one core, looked at in place, and whatever Jet's own row
// counter says (it only sizes the lists the threads fill, and may be stale or damaged).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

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

namespace {

// The share of a file's pages in the page cache (0 where it cannot be told).
double cachedShare(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    void* map = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return 0;
    const auto pageSize = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((static_cast<size_t>(size) + pageSize - 1) / pageSize);
    size_t cached = 0;
    if (::mincore(map, static_cast<size_t>(size), in.data()) == 0)
        for (const unsigned char c : in) cached += c & 1;
    ::munmap(map, static_cast<size_t>(size));
    return static_cast<double>(cached) / static_cast<double>(in.size());
}

}  // namespace

// A table's pages lie among other tables' and long values' pages. Out of the page cache
// the count reads runs of pages across short gaps; the pages in the gaps are read past,
// never counted, and runs break at longer gaps. Counted first (the file out of the cache
// where the system lets a test drop it) and then again in memory, the index must agree
// with a walk that sees only the table's own pages.
TEST(JetCount, PagesBetweenATablesOwnPagesAreReadPastNotCounted) {
    MORVELA_REQUIRE_SHARED();
    namespace fs = std::filesystem;
    std::string bytes = morvela::testing::readFile(morvela::testing::fixturesDir() / "mdb" / kFixture);
    // The table's definition (page 46) and its owned-pages map: an inline bitmap (type 0)
    // from page 0, in row 0 of page 47. Its rows fill pages 48 to 200.
    constexpr size_t kPage = 4096;
    ASSERT_EQ(bytes[46 * kPage], 0x02);
    uint32_t pointer = 0;
    std::memcpy(&pointer, bytes.data() + 46 * kPage + 55, 4);
    ASSERT_EQ(pointer, 47u << 8);
    uint16_t rowStart = 0;
    std::memcpy(&rowStart, bytes.data() + 47 * kPage + 14, 2);
    const size_t map = 47 * kPage + (rowStart & 0x1FFFu);
    ASSERT_EQ(bytes[map], 0);
    uint32_t firstPage = 1;
    std::memcpy(&firstPage, bytes.data() + map + 1, 4);
    ASSERT_EQ(firstPage, 0u);
    const auto disown = [&](uint32_t page) {
        ASSERT_TRUE(bytes[map + 5 + page / 8] & (1 << (page % 8))) << "page " << page;
        bytes[map + 5 + page / 8] = static_cast<char>(bytes[map + 5 + page / 8] & ~(1 << (page % 8)));
    };
    // Gaps of one and two pages, of exactly the longest a run reads across, and longer.
    for (uint32_t p = 80; p <= 140; p += 3) disown(p);
    for (const uint32_t p : {150u, 151u, 160u, 161u}) disown(p);
    for (uint32_t p = 60; p < 70; ++p) disown(p);
    for (uint32_t p = 185; p < 193; ++p) disown(p);

    const fs::path copy = fs::path(::testing::TempDir()) / "count-gaps.mdb";
    {
        const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    const double cached = cachedShare(copy.string());
    for (const char* when : {"first count", "in memory"}) {
        const auto source = openJetFile(copy.string(), OpenOptions{});
        const auto table = source->openTable(u"Word");
        const int64_t counted = table->count();
        std::vector<RowId> walked;
        RowId row = 0;
        for (bool more = table->first(row); more; more = table->next(row)) walked.push_back(row);
        const std::string what = std::string(when) + " (" + std::to_string(static_cast<int>(cached * 100)) +
                                 "% of the file cached before the first)";
        ASSERT_EQ(counted, static_cast<int64_t>(walked.size())) << what;
        EXPECT_GT(walked.size(), 8000u) << what;
        EXPECT_LT(walked.size(), 11564u) << what;
        for (size_t i = 0; i < walked.size(); ++i) {
            ASSERT_EQ(table->rowAt(static_cast<int64_t>(i)), walked[i]) << what << ", row " << i;
            ASSERT_EQ(table->positionOf(walked[i]), static_cast<int64_t>(i)) << what << ", row " << i;
        }
    }
    fs::remove(copy);
}

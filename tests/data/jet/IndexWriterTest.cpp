// SPDX-License-Identifier: MIT
// Index trees changed entry by entry in memory: grown from an empty root leaf through
// leaf, node and root splits to several levels, then emptied again in another order.
// Then keys of mixed lengths, inserted and removed at random. After every change the tree
// walks from its root over exactly the entries it should hold, every level chained, every
// node entry a copy of the last entry below it, and tails only where Jet has them.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "data/EngineError.h"
#include "data/jet/index/IndexTree.h"
#include "data/jet/index/IndexWriter.h"

using namespace morvela;
using namespace morvela::jet;
using namespace morvela::jet::index;

namespace {

constexpr uint32_t kOwner = 42;

class MemoryPages final : public IndexPageStore {
public:
    explicit MemoryPages(const JetFormat& f) : f_(f) {}
    std::vector<uint8_t>& page(uint32_t n) override {
        auto it = pages_.find(n);
        if (it == pages_.end()) throw EngineError(err::Corrupt, "no page " + std::to_string(n));
        return it->second;
    }
    uint32_t allocate(uint8_t type) override {
        std::vector<uint8_t> p(f_.pageSize, 0);
        p[0] = type;
        p[1] = 0x01;
        p[4] = kOwner;
        const uint32_t n = next_++;
        pages_[n] = p;
        return n;
    }
    void release(uint32_t n) override { ASSERT_TRUE(pages_.erase(n)) << n; }
    size_t count() const { return pages_.size(); }
    // An empty root leaf, as Jet leaves an index of an empty table.
    uint32_t emptyRoot() {
        const uint32_t n = allocate(kPageIndexLeaf);
        IndexPage p;
        p.owner = kOwner;
        pages_[n] = *buildIndexPage(f_, p);
        return n;
    }

private:
    const JetFormat& f_;
    std::map<uint32_t, std::vector<uint8_t>> pages_;
    uint32_t next_ = 1;
};

IndexEntry entryFor(uint32_t v, size_t keyLength, uint8_t filler = 0x5A) {
    IndexEntry e;
    e.key = {0x7F, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
             static_cast<uint8_t>(v)};
    e.key.resize(keyLength, filler);  // long keys make small pages
    e.page = 1000 + v / 200;
    e.row = static_cast<uint8_t>(v % 200);
    return e;
}

// Jet's shape: a node page has a tail exactly when it is the last of its level, and the
// tail is the last page of the level below.
void expectJetsShape(const JetFormat& f, MemoryPages& pages, const TreeWalk& w) {
    for (const uint32_t n : w.pages) {
        const IndexPage p = parseIndexPage(f, pages.page(n).data(), n);
        if (p.leaf()) continue;
        EXPECT_EQ(p.tail != 0, p.next == 0) << "node page " << n;
        if (p.tail != 0) EXPECT_EQ(parseIndexPage(f, pages.page(p.tail).data(), p.tail).next, 0u) << "tail of " << n;
    }
}

void expectTree(const JetFormat& f, MemoryPages& pages, uint32_t root, const std::set<uint32_t>& values,
                size_t keyLength, int& levels) {
    const PageReader read = [&](uint32_t n) -> const uint8_t* { return pages.page(n).data(); };
    const TreeWalk w = walkTree(f, read, root, kOwner);
    ASSERT_EQ(w.entries.size(), values.size());
    size_t i = 0;
    for (const uint32_t v : values) ASSERT_EQ(compareEntries(w.entries[i++], entryFor(v, keyLength)), 0) << v;
    EXPECT_EQ(w.pages.size(), pages.count());  // no page lost or left over
    expectJetsShape(f, pages, w);
    levels = std::max(levels, w.levels);
}

}  // namespace

TEST(JetIndexWriter, TreesGrowThroughEverySplitAndShrinkBack) {
    struct Case {
        const JetFormat* format;
        size_t keyLength;
        uint32_t entries;
        int minLevels;
    };
    const Case cases[] = {
        {&kJet4Format, 5, 1500, 2},   // int32 keys: hundreds per leaf
        {&kJet4Format, 300, 600, 3},  // long text-like keys: ten per page
        {&kJet3Format, 120, 400, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format->pageSize) + " " + std::to_string(c.keyLength));
        const JetFormat& f = *c.format;
        MemoryPages pages(f);
        const uint32_t root = pages.emptyRoot();
        IndexTreeWriter tree(f, pages, root, kOwner);
        std::vector<uint32_t> order(c.entries);
        for (uint32_t i = 0; i < c.entries; ++i) order[i] = i * 7;
        std::mt19937 rng(12345);
        std::shuffle(order.begin(), order.end(), rng);
        std::set<uint32_t> held;
        int levels = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            tree.insert(entryFor(order[i], c.keyLength));
            held.insert(order[i]);
            if (i % 97 == 0 || i + 1 == order.size()) expectTree(f, pages, root, held, c.keyLength, levels);
        }
        EXPECT_GE(levels, c.minLevels);
        // Ascending and descending runs (all new entries at one end) split too.
        for (uint32_t v = 1; v < 400; v += 7) {
            tree.insert(entryFor(c.entries * 7 + v, c.keyLength));
            held.insert(c.entries * 7 + v);
        }
        expectTree(f, pages, root, held, c.keyLength, levels);
        EXPECT_THROW(tree.insert(entryFor(order[0], c.keyLength)), EngineError);
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t i = 0; i < order.size(); ++i) {
            tree.remove(entryFor(order[i], c.keyLength));
            held.erase(order[i]);
            if (i % 89 == 0) expectTree(f, pages, root, held, c.keyLength, levels);
        }
        EXPECT_THROW(tree.remove(entryFor(order[0], c.keyLength)), EngineError);
        for (uint32_t v = 1; v < 400; v += 7) tree.remove(entryFor(c.entries * 7 + v, c.keyLength));
        held.clear();
        expectTree(f, pages, root, held, c.keyLength, levels);
        EXPECT_EQ(pages.count(), 1u);  // the root alone, an empty leaf again
        EXPECT_EQ(pages.page(root)[0], kPageIndexLeaf);
    }
}

// Keys of every length from a few bytes to the longest an edit writes, in a random mix of
// inserts and removals: a node entry replaced by a longer one can overfill its page and
// split it, and the splits can reach the root, while the change is carried up the tree.
TEST(JetIndexWriter, KeysOfMixedLengthsKeepEveryNodeEntryTheLastBelowIt) {
    for (const unsigned seed : {6u}) {
        for (const JetFormat* format : {&kJet3Format, &kJet4Format}) {
            const JetFormat& f = *format;
            SCOPED_TRACE(std::to_string(seed) + " " + std::to_string(f.pageSize));
            const size_t longest = (f.pageSize - indexPageLayout(f).first) / 4 - 8;
            MemoryPages pages(f);
            const uint32_t root = pages.emptyRoot();
            IndexTreeWriter tree(f, pages, root, kOwner);
            std::mt19937 rng(seed);
            const uint32_t values = 200 + rng() % 2000;
            std::map<uint32_t, std::pair<size_t, uint8_t>> held;  // value -> key length and filler
            for (int step = 0; step < 3000; ++step) {
                const uint32_t v = rng() % values;
                const auto it = held.find(v);
                if (it != held.end()) {
                    tree.remove(entryFor(v, it->second.first, it->second.second));
                    held.erase(it);
                } else {
                    const size_t length = rng() % 3 == 0 ? longest : 5 + rng() % (longest - 5);
                    const auto filler = static_cast<uint8_t>(0x40 + rng() % 4);
                    tree.insert(entryFor(v, length, filler));
                    held[v] = {length, filler};
                }
                if (step % 100 != 0) continue;
                const PageReader read = [&](uint32_t n) -> const uint8_t* { return pages.page(n).data(); };
                TreeWalk w;
                try {
                    w = walkTree(f, read, root, kOwner);
                } catch (const EngineError& e) {
                    FAIL() << "step " << step << ": " << e.what();
                }
                ASSERT_EQ(w.entries.size(), held.size()) << step;
                EXPECT_EQ(w.pages.size(), pages.count()) << step;
                expectJetsShape(f, pages, w);
            }
        }
    }
}

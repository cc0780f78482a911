// SPDX-License-Identifier: MIT
// The cost of keeping an index in step with an edit, against the size of the index:
//   index_edit_bench EDITS SEED
// Builds, in memory, a Jet 4 index of 1,000 and one of 1,000,000 long-integer keys
// (leaves filled as Jet fills them, a node level above), then makes EDITS random edits
// of the indexed value on each (the row's entry removed and its new one inserted, pages
// split and emptied as they fill and drain) and prints the mean cost of an edit and the
// ratio of the two. Target: the large index's cost within 2x of the small one's.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "data/EngineError.h"
#include "data/jet/index/IndexWriter.h"

using namespace morvela::jet;
using namespace morvela::jet::index;

namespace {

constexpr uint32_t kOwner = 9;

class MemoryPages final : public IndexPageStore {
public:
    std::vector<uint8_t>& page(uint32_t n) override { return pages_.at(n); }
    uint32_t allocate(uint8_t type) override {
        std::vector<uint8_t>& p = pages_[next_];
        p.assign(kJet4Format.pageSize, 0);
        p[0] = type;
        p[1] = 0x01;
        p[4] = kOwner;
        return next_++;
    }
    void release(uint32_t n) override { pages_.erase(n); }
    size_t count() const { return pages_.size(); }

private:
    std::map<uint32_t, std::vector<uint8_t>> pages_;
    uint32_t next_ = 1;
};

IndexEntry entryFor(uint32_t v) {
    IndexEntry e;
    e.key = {0x7F, static_cast<uint8_t>(0x80 | (v >> 24)), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
             static_cast<uint8_t>(v)};
    e.page = 100 + v / 200;
    e.row = static_cast<uint8_t>(v % 200);
    return e;
}

// Fills one level of pages from entries in order and returns the entries naming them.
std::vector<IndexEntry> fillLevel(MemoryPages& pages, const std::vector<IndexEntry>& entries, uint8_t type,
                                  size_t perPage) {
    std::vector<IndexEntry> above;
    uint32_t prev = 0;
    for (size_t at = 0; at < entries.size(); at += perPage) {
        IndexPage p;
        p.type = type;
        p.owner = kOwner;
        p.entries.assign(entries.begin() + static_cast<long>(at),
                         entries.begin() + static_cast<long>(std::min(entries.size(), at + perPage)));
        if (type == kPageIndexNode) {
            p.tail = p.entries.back().child;
            p.entries.pop_back();
        }
        const uint32_t n = pages.allocate(type);
        p.raw = pages.page(n);
        p.prev = prev;
        if (prev) {
            IndexPage before = parseIndexPage(kJet4Format, pages.page(prev).data(), prev);
            before.next = n;
            pages.page(prev) = *buildIndexPage(kJet4Format, before);
        }
        pages.page(n) = *buildIndexPage(kJet4Format, p);
        IndexEntry up = entries[std::min(entries.size(), at + perPage) - 1];
        up.child = n;
        above.push_back(up);
        prev = n;
    }
    return above;
}

// A tree of n entries (values 0, 2, 4, ...); returns its root.
uint32_t build(MemoryPages& pages, uint32_t n) {
    std::vector<IndexEntry> level;
    for (uint32_t i = 0; i < n; ++i) level.push_back(entryFor(2 * i));
    std::vector<IndexEntry> up = fillLevel(pages, level, kPageIndexLeaf, 350);
    while (up.size() > 1) up = fillLevel(pages, up, kPageIndexNode, 250);
    return up.front().child;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: index_edit_bench EDITS SEED\n");
        return 2;
    }
    const int edits = std::atoi(argv[1]);
    double mean[2] = {0, 0};
    const uint32_t sizes[2] = {1000000, 1000};
    for (int k = 0; k < 2; ++k) {
        MemoryPages pages;
        const uint32_t root = build(pages, sizes[k]);
        IndexTreeWriter tree(kJet4Format, pages, root, kOwner);
        std::mt19937 random(static_cast<unsigned>(std::atoi(argv[2])));
        std::vector<uint32_t> values(sizes[k]);
        for (uint32_t i = 0; i < sizes[k]; ++i) values[i] = 2 * i;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < edits; ++i) {
            // A row's value moves to a random free place anywhere in the key order.
            const size_t row = random() % values.size();
            const uint32_t to = 2 * static_cast<uint32_t>(random() % (sizes[k] * 4)) + 1;
            try {
                tree.insert(entryFor(to));
            } catch (const morvela::EngineError&) {
                continue;  // taken already
            }
            tree.remove(entryFor(values[row]));
            values[row] = to;
        }
        mean[k] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / edits;
        std::printf("%u entries (%zu pages): mean %.1f us per edit\n", sizes[k], pages.count(), mean[k]);
    }
    std::printf("cost per edit, 1,000,000 entries / 1,000 entries: %.2fx (target <= 2): %s\n", mean[0] / mean[1],
                mean[0] <= 2 * mean[1] ? "met" : "NOT MET");
    return 0;
}

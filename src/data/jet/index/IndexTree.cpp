// SPDX-License-Identifier: MIT
#include "data/jet/index/IndexTree.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "data/EngineError.h"

namespace morvela::jet::index {

namespace {

// Deeper than this no Jet tree gets (a node holds dozens of entries at least).
constexpr int kMaxLevels = 16;

[[noreturn]] void damaged(uint32_t root, const std::string& what) {
    throw EngineError(err::Corrupt, "the index whose root is page " + std::to_string(root) + " is damaged: " + what);
}

// State of one depth-first, left-to-right walk. That order is what lets a single running list
// prove the sort order across leaves, and one page number per depth prove each level's chain.
struct Walker {
    const JetFormat& f;
    const PageReader& read;
    uint32_t root;
    uint32_t owner;
    TreeWalk out;
    std::unordered_set<uint32_t> seen;
    std::vector<uint32_t> lastLeafAtLevel;  // the chain check: previous page per depth

    IndexPage load(uint32_t n, int depth) {
        if (n == 0) damaged(root, "a child pointer is 0");
        // Marked before the page is read, so a child pointer leading back up the tree stops here
        // instead of recursing.
        if (!seen.insert(n).second) damaged(root, "page " + std::to_string(n) + " is reached twice");
        IndexPage p = parseIndexPage(f, read(n), n);
        if (p.owner != owner) damaged(root, "page " + std::to_string(n) + " belongs to another table");
        // A depth met for the first time starts at 0, so the leftmost page of each level must have
        // prev 0.
        if (static_cast<size_t>(depth) >= lastLeafAtLevel.size()) lastLeafAtLevel.resize(depth + 1, 0);
        if (p.prev != lastLeafAtLevel[depth])
            damaged(root, "page " + std::to_string(n) + " is not chained to the page before it");
        lastLeafAtLevel[depth] = n;
        out.pages.push_back(n);
        return p;
    }

    // Walks the subtree at n; returns its last entry (nullopt when it is empty).
    std::optional<IndexEntry> subtree(uint32_t n, int depth) {
        // Depth counts from 0 at the root, so 16 levels pass and a seventeenth throws.
        if (depth >= kMaxLevels) damaged(root, "it is deeper than any index can be");
        out.levels = std::max(out.levels, depth + 1);
        IndexPage p = load(n, depth);
        if (p.leaf()) {
            for (auto& e : p.entries) {
                // The entry compared with may come from the previous leaf, so order is checked
                // across page borders too; equal entries fail as well.
                if (!out.entries.empty() && compareEntries(out.entries.back(), e) >= 0)
                    damaged(root, "the entries of page " + std::to_string(n) + " are out of order");
                out.entries.push_back(e);
            }
            if (p.entries.empty()) return std::nullopt;
            return p.entries.back();
        }
        std::optional<IndexEntry> last;
        for (const auto& e : p.entries) {
            const auto childLast = subtree(e.child, depth + 1);
            // A child with an entry of its own may not be empty. Only the root or a tail child may
            // return nullopt without an error.
            if (!childLast || compareEntries(*childLast, e) != 0)
                damaged(root, "an entry of node page " + std::to_string(n) + " does not match its child");
            last = childLast;
        }
        if (p.tail != 0) {
            // An empty tail subtree leaves last at the final keyed child's entry.
            if (auto t = subtree(p.tail, depth + 1)) last = t;
        } else if (p.entries.empty()) {
            damaged(root, "node page " + std::to_string(n) + " is empty");
        }
        return last;
    }
};

}  // namespace

TreeWalk walkTree(const JetFormat& f, const PageReader& read, uint32_t root, uint32_t owner) {
    Walker w{f, read, root, owner, {}, {}, {}};
    w.subtree(root, 0);
    // Every level's chain ends at its last page.
    for (const uint32_t last : w.lastLeafAtLevel) {
        const IndexPage p = parseIndexPage(f, read(last), last);
        if (p.next != 0) damaged(root, "page " + std::to_string(last) + " is chained to a page outside the tree");
    }
    // out is a member of w, so without the move it would be copied.
    return std::move(w.out);
}

// Takes the first entry not below e: with entries 10, 20, 30, e = 20 follows slot 1 and e = 35
// follows slot 3, the tail. The leaf adds no slot, so slots is one shorter than pages.
TreePath findLeaf(const JetFormat& f, const PageReader& read, uint32_t root, const IndexEntry& e) {
    TreePath path;
    uint32_t n = root;
    for (int depth = 0;; ++depth) {
        if (depth >= kMaxLevels) damaged(root, "it is deeper than any index can be");
        const IndexPage p = parseIndexPage(f, read(n), n);
        path.pages.push_back(n);
        if (p.leaf()) return path;
        size_t i = 0;
        while (i < p.entries.size() && compareEntries(p.entries[i], e) < 0) ++i;
        path.slots.push_back(i);
        const uint32_t child = i < p.entries.size() ? p.entries[i].child : p.tail;
        if (child == 0) damaged(root, "node page " + std::to_string(n) + " has no child for an entry");
        n = child;
    }
}

bool containsKey(const JetFormat& f, const PageReader& read, uint32_t root, const std::vector<uint8_t>& key,
                 const IndexEntry* except) {
    IndexEntry lowest;
    // Page and row stay 0, so the descent lands at or before the first entry with this key,
    // whatever its row.
    lowest.key = key;
    const TreePath path = findLeaf(f, read, root, lowest);
    std::vector<uint8_t> highest = key;
    // Four 0xFF bytes match the width of a row pointer, making this the upper bound for entries
    // with the key.
    highest.insert(highest.end(), 4, 0xFF);
    std::unordered_set<uint32_t> seen;
    for (uint32_t n = path.pages.back(); n != 0;) {
        if (!seen.insert(n).second) damaged(root, "its leaf chain loops");
        const IndexPage p = parseIndexPage(f, read(n), n);
        for (const auto& e : p.entries) {
            const std::vector<uint8_t> b = e.sortBytes();
            if (std::lexicographical_compare(highest.begin(), highest.end(), b.begin(), b.end())) return false;
            // A different key does not end the scan: longer keys that begin with these bytes can
            // sort in between. except excuses one row's own entry, matched by key, page and row.
            if (e.key == key && !(except && compareEntries(e, *except) == 0)) return true;
        }
        // Entries with one key can run on into the next leaf.
        n = p.next;
    }
    return false;
}

}  // namespace morvela::jet::index

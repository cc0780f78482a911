// SPDX-License-Identifier: MIT
#include "data/jet/index/IndexWriter.h"

#include <algorithm>
#include <optional>

#include "data/EngineError.h"

namespace morvela::jet::index {

namespace {

constexpr int kMaxLevels = 16;

IndexEntry separatorFor(const IndexEntry& last, uint32_t child) {
    IndexEntry e = last;
    e.child = child;
    return e;
}

}  // namespace

IndexPage IndexTreeWriter::load(uint32_t n) {
    IndexPage p = parseIndexPage(f_, pages_.page(n).data(), n);
    if (p.owner != owner_)
        throw EngineError(err::Corrupt, "index page " + std::to_string(n) + " belongs to another table");
    return p;
}

bool IndexTreeWriter::store(uint32_t n, const IndexPage& p) {
    auto built = buildIndexPage(f_, p);
    if (!built) return false;
    pages_.page(n) = std::move(*built);
    return true;
}

void IndexTreeWriter::storeOrFail(uint32_t n, const IndexPage& p) {
    if (!store(n, p)) throw EngineError(err::NotUpdatable, "索引项太长,放不进索引页,不能修改");
}

std::vector<IndexTreeWriter::Step> IndexTreeWriter::pathTo(const IndexEntry& e) {
    std::vector<Step> path{{root_, 0}};
    for (;;) {
        if (path.size() > kMaxLevels)
            throw EngineError(err::Corrupt, "the index whose root is page " + std::to_string(root_) +
                                                " is deeper than any index can be");
        const IndexPage p = load(path.back().page);
        if (p.leaf()) return path;
        size_t i = 0;
        while (i < p.entries.size() && compareEntries(p.entries[i], e) < 0) ++i;
        const uint32_t child = i < p.entries.size() ? p.entries[i].child : p.tail;
        if (child == 0)
            throw EngineError(err::Corrupt,
                              "index node page " + std::to_string(path.back().page) + " has no child for an entry");
        path.push_back(Step{child, i});
    }
}

void IndexTreeWriter::setPrev(uint32_t n, uint32_t prev) {
    IndexPage p = load(n);
    p.prev = prev;
    storeOrFail(n, p);
}

void IndexTreeWriter::setNext(uint32_t n, uint32_t next) {
    IndexPage p = load(n);
    p.next = next;
    storeOrFail(n, p);
}

void IndexTreeWriter::remove(const IndexEntry& e) {
    std::vector<Step> path = pathTo(e);
    const size_t level = path.size() - 1;
    IndexPage leaf = load(path.back().page);
    const auto it = std::find_if(leaf.entries.begin(), leaf.entries.end(),
                                 [&](const IndexEntry& x) { return compareEntries(x, e) == 0; });
    if (it == leaf.entries.end())
        throw EngineError(err::Corrupt,
                          "the index whose root is page " + std::to_string(root_) + " has no entry for the edited row");
    const bool wasLast = it + 1 == leaf.entries.end();
    leaf.entries.erase(it);
    if (leaf.entries.empty() && level > 0) {
        unlink(path, level, leaf);
        return;
    }
    if (!store(path.back().page, leaf)) split(path, level, leaf);
    if (wasLast && !leaf.entries.empty()) {
        const IndexEntry last = leaf.entries.back();
        std::vector<Step> again = pathTo(last);
        lastChanged(again, again.size() - 1, last);
    }
}

void IndexTreeWriter::insert(const IndexEntry& e) {
    std::vector<Step> path = pathTo(e);
    IndexPage leaf = load(path.back().page);
    const auto it = std::lower_bound(leaf.entries.begin(), leaf.entries.end(), e,
                                     [](const IndexEntry& a, const IndexEntry& b) { return compareEntries(a, b) < 0; });
    if (it != leaf.entries.end() && compareEntries(*it, e) == 0)
        throw EngineError(err::Corrupt, "the index whose root is page " + std::to_string(root_) +
                                            " already has an entry for the edited row");
    IndexEntry entry = e;
    entry.child = 0;
    const bool last = it == leaf.entries.end();
    leaf.entries.insert(it, entry);
    if (!store(path.back().page, leaf)) split(path, path.size() - 1, leaf);
    // Reached through tails only (a larger entry's node would have been followed), so
    // no node entry names this leaf's old last entry; the check is kept for trees Jet
    // left otherwise.
    if (last) {
        std::vector<Step> again = pathTo(entry);
        lastChanged(again, again.size() - 1, entry);
    }
}

void IndexTreeWriter::lastChanged(const std::vector<Step>& path, size_t level, const IndexEntry& last) {
    std::vector<Step> p = path;
    for (size_t k = level; k > 0; --k) {
        IndexPage parent = load(p[k - 1].page);
        const size_t slot = p[k].slot;
        if (slot >= parent.entries.size()) continue;  // reached through the tail, which no entry names
        if (compareEntries(parent.entries[slot], last) == 0) return;
        parent.entries[slot] = separatorFor(last, parent.entries[slot].child);
        // A node without a tail whose last entry changed: the entry above it changes too.
        const bool goesOn = parent.tail == 0 && slot + 1 == parent.entries.size();
        if (!store(p[k - 1].page, parent)) {
            // A longer entry overfilled the page. Its lower half went to a new page with
            // an entry of its own above (and splits may have gone up to the root, which
            // then has a level more below it), so the steps above this page have moved.
            const uint32_t here = p[k - 1].page;
            split(p, k - 1, parent);
            if (!goesOn) return;
            p = pathTo(last);
            k = 0;
            while (k < p.size() && p[k].page != here) ++k;
            if (k == p.size())
                throw EngineError(err::Corrupt, "index page " + std::to_string(here) + " left the tree as it split");
            ++k;  // the loop goes on at the page above this one
            continue;
        }
        if (!goesOn) return;
    }
}

void IndexTreeWriter::insertIntoNode(std::vector<Step>& path, size_t level, size_t slot, const IndexEntry& e) {
    IndexPage node = load(path[level].page);
    if (slot > node.entries.size()) slot = node.entries.size();
    node.entries.insert(node.entries.begin() + static_cast<long>(slot), e);
    if (!store(path[level].page, node)) split(path, level, node);
}

void IndexTreeWriter::split(std::vector<Step>& path, size_t level, IndexPage page) {
    const bool node = !page.leaf();
    std::vector<IndexEntry>& all = page.entries;
    if (all.size() < (node ? 3u : 2u)) throw EngineError(err::NotUpdatable, "索引项太长,放不进索引页,不能修改");
    // The lower half by bytes.
    const size_t total = storedSize(f_, all, node, 0);
    size_t m = 0, bytes = 0;
    while (m + 1 < all.size() && bytes < total / 2) bytes += storedSize(f_, {all[m++]}, node, 0);
    m = std::clamp<size_t>(m, node ? 2 : 1, all.size() - 1);
    std::vector<IndexEntry> lower(all.begin(), all.begin() + static_cast<long>(m));
    std::vector<IndexEntry> upper(all.begin() + static_cast<long>(m), all.end());

    const auto makeHalf = [&](uint32_t n, std::vector<IndexEntry> entries, uint32_t tail) {
        IndexPage half;
        half.type = page.type;
        half.owner = owner_;
        half.raw = pages_.page(n);
        half.entries = std::move(entries);
        half.tail = tail;
        return half;
    };
    // The lower half's last entry names it in the parent. It keeps that entry on a node
    // page too: the lower half is never the last page of its level, and only the last
    // node page of a level has a tail.
    const IndexEntry lowerLast = lower.back();
    const uint32_t lowerPage = pages_.allocate(page.type);

    if (level == 0) {
        // The root stays where the table definition says it is.
        const uint32_t upperPage = pages_.allocate(page.type);
        IndexPage a = makeHalf(lowerPage, std::move(lower), 0);
        IndexPage b = makeHalf(upperPage, std::move(upper), node ? page.tail : 0);
        a.next = upperPage;
        b.prev = lowerPage;
        storeOrFail(lowerPage, a);
        storeOrFail(upperPage, b);
        IndexPage root = page;
        root.type = kPageIndexNode;
        root.prev = root.next = 0;
        root.entries = {separatorFor(lowerLast, lowerPage)};
        root.tail = upperPage;
        storeOrFail(path[0].page, root);
        return;
    }
    const uint32_t n = path[level].page;
    IndexPage a = makeHalf(lowerPage, std::move(lower), 0);
    a.prev = page.prev;
    a.next = n;
    IndexPage b = page;
    b.entries = std::move(upper);
    b.prev = lowerPage;
    storeOrFail(lowerPage, a);
    storeOrFail(n, b);
    if (page.prev != 0) setNext(page.prev, lowerPage);
    insertIntoNode(path, level - 1, path[level].slot, separatorFor(lowerLast, lowerPage));
}

void IndexTreeWriter::becomeLast(uint32_t n) {
    for (int level = 0; level < kMaxLevels; ++level) {
        IndexPage p = load(n);
        if (p.leaf() || p.tail != 0) return;
        if (p.entries.empty())
            throw EngineError(err::Corrupt, "index node page " + std::to_string(n) + " has no entries");
        // Its last child becomes its tail, and the last page of the level below.
        const uint32_t child = p.entries.back().child;
        p.entries.pop_back();
        p.tail = child;
        storeOrFail(n, p);
        n = child;
    }
}

void IndexTreeWriter::unlink(std::vector<Step>& path, size_t level, const IndexPage& page) {
    const uint32_t n = path[level].page;
    if (page.prev != 0) setNext(page.prev, page.next);
    if (page.next != 0) setPrev(page.next, page.prev);
    IndexPage parent = load(path[level - 1].page);
    const size_t slot = path[level].slot;
    std::optional<IndexEntry> newLast;
    if (slot < parent.entries.size()) {
        const bool wasLast = slot + 1 == parent.entries.size();
        parent.entries.erase(parent.entries.begin() + static_cast<long>(slot));
        if (parent.tail == 0 && wasLast && !parent.entries.empty()) newLast = parent.entries.back();
    } else if (!parent.entries.empty()) {
        // The tail went: the last keyed child takes its place, and is now the last page
        // of its level.
        IndexEntry last = parent.entries.back();
        parent.entries.pop_back();
        parent.tail = last.child;
        newLast = last;
        becomeLast(last.child);
    } else {
        parent.tail = 0;
    }
    pages_.release(n);
    if (parent.entries.empty() && parent.tail == 0) {
        if (level - 1 == 0) {
            // The tree is empty: the root is an empty leaf again.
            parent.type = kPageIndexLeaf;
            storeOrFail(path[0].page, parent);
            return;
        }
        unlink(path, level - 1, parent);
        return;
    }
    if (!store(path[level - 1].page, parent)) split(path, level - 1, parent);
    if (newLast) {
        newLast->child = 0;
        lastChanged(path, level - 1, *newLast);
    }
}

}  // namespace morvela::jet::index

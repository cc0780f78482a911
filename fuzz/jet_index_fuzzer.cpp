// SPDX-License-Identifier: MIT
// Takes the input as index pages (4096 bytes each, page 0 the root; a first byte of 0
// makes them Jet 3's 2048), walks the tree they form, rebuilds every page from its
// entries, and inserts and removes an entry made from the input's first bytes. Any
// outcome but a clean result or an EngineError is a finding.
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "data/EngineError.h"
#include "data/io/Coding.h"
#include "data/jet/index/IndexTree.h"
#include "data/jet/index/IndexWriter.h"

namespace {

using morvela::readU32;
using namespace morvela::jet;
using namespace morvela::jet::index;

class Pages final : public IndexPageStore {
public:
    Pages(const JetFormat& f, const uint8_t* data, size_t size) : f_(f) {
        for (uint32_t n = 0; (n + 1) * static_cast<size_t>(f.pageSize) <= size && n < 64; ++n)
            pages_[n].assign(data + n * f.pageSize, data + (n + 1) * f.pageSize);
    }
    std::vector<uint8_t>& page(uint32_t n) override {
        auto it = pages_.find(n);
        if (it == pages_.end()) throw morvela::EngineError(morvela::err::Corrupt, "no such page");
        return it->second;
    }
    uint32_t allocate(uint8_t type) override {
        if (pages_.size() > 256) throw morvela::EngineError(morvela::err::NotUpdatable, "full");
        const uint32_t n = next_++;
        std::vector<uint8_t>& p = pages_[n];
        p.assign(f_.pageSize, 0);
        p[0] = type;
        p[1] = 0x01;
        return n;
    }
    void release(uint32_t n) override { pages_.erase(n); }
    bool empty() const { return pages_.empty(); }

private:
    const JetFormat& f_;
    std::map<uint32_t, std::vector<uint8_t>> pages_;
    uint32_t next_ = 1000;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const JetFormat& f = data[0] == 0 ? kJet3Format : kJet4Format;
    Pages pages(f, data, size);
    if (pages.empty()) return 0;
    const PageReader read = [&](uint32_t n) -> const uint8_t* { return pages.page(n).data(); };
    const uint32_t owner = readU32(data + 4);
    try {
        const TreeWalk w = walkTree(f, read, 0, owner);
        for (const uint32_t n : w.pages) (void)buildIndexPage(f, parseIndexPage(f, read(n), n));
    } catch (const morvela::EngineError&) {
    }
    IndexEntry e;
    e.key.assign(data + 1, data + std::min<size_t>(size, 12));
    e.page = 77;
    e.row = 3;
    try {
        IndexTreeWriter tree(f, pages, 0, owner);
        tree.insert(e);
        tree.remove(e);
        (void)walkTree(f, read, 0, owner);
    } catch (const morvela::EngineError&) {
    }
    return 0;
}

// SPDX-License-Identifier: MIT
#include "data/jet/PageSet.h"

#include <algorithm>

#include "data/EngineError.h"
#include "data/io/JournaledWrite.h"
#include "data/jet/Rc4.h"

namespace morvela::jet {

namespace {
// Row pointers name pages with 24 bits.
constexpr uint64_t kMaxPages = 0x1000000;
}  // namespace

// w and f are kept by reference and must outlive this object. The page count is limited before it
// is narrowed to 32 bits, and a partial last page is not counted.
PageSet::PageSet(io::JournaledWrite& w, const JetFormat& f, uint32_t key)
    : w_(w),
      f_(f),
      key_(key),
      originalPageCount_(static_cast<uint32_t>(std::min<uint64_t>(w.size() / f.pageSize, kMaxPages))),
      pageCount_(originalPageCount_) {}

// The reference stays valid while other pages are read or appended, since map nodes do not move.
// Appended pages are found by the lookup, so the range check needs only the original count.
std::vector<uint8_t>& PageSet::page(uint32_t n) {
    auto it = pages_.find(n);
    if (it != pages_.end()) return it->second;
    if (n >= originalPageCount_)
        throw EngineError(err::Corrupt, "page " + std::to_string(n) + " lies beyond the end of the file");
    std::vector<uint8_t> p = w_.read(static_cast<uint64_t>(n) * f_.pageSize, f_.pageSize);
    if (p.size() != f_.pageSize)
        throw EngineError(err::Corrupt, "page " + std::to_string(n) + " lies beyond the end of the file");
    crypt(n, p);
    // Copied after decoding, so that stageAll compares decoded bytes with decoded bytes.
    original_.emplace(n, p);
    return pages_.emplace(n, std::move(p)).first->second;
}

uint32_t PageSet::appendPage() {
    if (pageCount_ >= kMaxPages) throw EngineError(err::NotUpdatable, "数据库文件已达到最大页数,不能再增大");
    const uint32_t n = pageCount_++;
    pages_.emplace(n, std::vector<uint8_t>(f_.pageSize, 0));
    return n;
}

void PageSet::stageAll() {
    for (auto& [n, p] : pages_) {
        // An appended page has no original and is staged even when still all zero.
        const auto o = original_.find(n);
        if (o != original_.end() && o->second == p) continue;
        // A copy is encoded, so the page in memory stays decoded and usable after staging.
        std::vector<uint8_t> stored = p;
        crypt(n, stored);
        w_.write(static_cast<uint64_t>(n) * f_.pageSize, stored);
    }
}

void PageSet::crypt(uint32_t n, std::vector<uint8_t>& p) const {
    if (key_ == 0 || n == 0) return;
    const uint32_t k = key_ ^ n;
    // Low byte first: key 0x01020304 and page 5 give the bytes 01 03 02 01.
    const uint8_t key[4] = {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k >> 16),
                            static_cast<uint8_t>(k >> 24)};
    rc4Apply(key, p.data(), p.size());
}

}  // namespace morvela::jet

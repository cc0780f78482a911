// Page access for one Jet file: read page N, decoded. Pages come in by pread into a
// bounded cache, so a scan of a file of any size keeps a fixed amount resident, and a
// file cut short under us gives an error instead of a fault. RC4-encoded pages are
// decoded here once per load; nothing above this layer knows about encoding, which is
// where a write path (encode page N, write it) belongs too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/jet/JetFormat.h"

namespace morvela::jet {

class PageFile {
public:
    static constexpr size_t kCachePages = 256;

    // Opens path read-only; throws EngineError (3024 missing, 3051 not openable).
    explicit PageFile(const std::string& path);
    ~PageFile();
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    uint64_t fileSize() const { return size_; }
    const std::string& path() const { return path_; }

    // Reads bytes from the start of the file (for the header, before the page size is known).
    size_t readAt(uint64_t offset, size_t length, uint8_t* dest) const;

    // Fixes the page size and the database key (0 = pages are stored plain).
    void configure(uint32_t pageSize, uint32_t databaseKey);
    uint32_t pageSize() const { return pageSize_; }
    uint32_t pageCount() const { return pageCount_; }

    // Page n decoded, pageSize() bytes. The pointer stays valid while fewer than
    // kCachePages other pages are loaded. Throws EngineError (3049) for a page beyond
    // the end of the file, 3043 when the system refuses the read.
    const uint8_t* page(uint32_t n);

    void close();

private:
    const uint8_t* load(uint32_t n);

    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
    uint32_t pageSize_ = 0;
    uint32_t pageCount_ = 0;
    uint32_t key_ = 0;

    // The cache: kCachePages buffers, a slot per page number (-1 when not loaded) and
    // a use stamp per buffer for least-recently-used replacement.
    std::vector<uint8_t> buffers_;
    std::vector<uint32_t> pageOfSlot_;
    std::vector<uint64_t> stampOfSlot_;
    std::vector<int32_t> slotOfPage_;
    uint64_t clock_ = 0;
    uint32_t lastPage_ = UINT32_MAX;
    const uint8_t* lastData_ = nullptr;
};

}  // namespace morvela::jet

// SPDX-License-Identifier: MIT
// Page access for one Jet file: read page N, decoded. Nothing above this layer knows
// how pages arrive or whether they are encoded; a write path (encode page N, write it)
// belongs here too.
//
// Plain files are mapped: a page is a pointer into the mapping, so counting rows
// touches only the page headers it reads. Residency stays bounded: the mapping is
// tracked in chunks, and a chunk that falls out of the most recently used few is
// dropped from memory (MADV_DONTNEED; the next touch faults it in again from the
// page cache). A file cut short by another program while mapped reads as zero pages
// (see MappedFileGuard) and gives an error, not a fault. RC4-encoded and Office-encrypted
// files, or where mapping fails, go through pread into a bounded cache of decoded pages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/io/FileIdentity.h"
#include "data/io/ResidentChunks.h"
#include "data/jet/JetFormat.h"
#include "data/jet/crypto/PageCipher.h"

namespace morvela::jet {

class PageFile {
public:
    static constexpr size_t kCachePages = 256;

    // Opens path read-only; throws EngineError (3024 missing, 3051 not openable).
    explicit PageFile(const std::string& path);
    // A reader of the same mapped pages for another thread. It shares shared's mapping
    // and descriptor, closes neither, must not outlive shared, and leaves residency to
    // shared's dropMapped (dropping pages from several threads would stop them all for
    // each drop). Only for a mapped file.
    struct SharedView {};
    PageFile(const PageFile& shared, SharedView);
    ~PageFile();
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    uint64_t fileSize() const { return size_; }
    const std::string& path() const { return path_; }
    // The file these pages come from, whatever its name stands for now.
    io::FileIdentity identity() const { return io::identityOf(fd_); }

    // Reads bytes from the start of the file (for the header, before the page size is known).
    size_t readAt(uint64_t offset, size_t length, uint8_t* dest) const;

    // readAt for one of several threads, through a descriptor of its own on the same
    // file: the system reads ahead for each open file's reader, and threads taking turns
    // on one descriptor defeat it (a cold count took 14% longer). Where the file cannot
    // be opened again, the file's own descriptor serves.
    class OwnReader {
    public:
        explicit OwnReader(const PageFile& file);
        ~OwnReader();
        OwnReader(const OwnReader&) = delete;
        OwnReader& operator=(const OwnReader&) = delete;
        size_t readAt(uint64_t offset, size_t length, uint8_t* dest) const;

    private:
        int fd_ = -1;
        bool own_ = false;
    };

    // Fixes the page size and the database key (0 = pages are stored plain).
    void configure(uint32_t pageSize, uint32_t databaseKey);
    uint32_t pageSize() const { return pageSize_; }
    uint32_t pageCount() const { return pageCount_; }
    // Office encryption: pages 1.. are decrypted with cipher from here on, in place of
    // the RC4 key (the file must have been configured with a database key, so that
    // pages come through the cache). Pages read before are dropped.
    void setCipher(std::unique_ptr<crypto::PageCipher> cipher);
    // Whether pages are read from a mapping (plain files) rather than through the cache.
    bool isMapped() const { return map_ != nullptr; }
    // Has the system start reading these pages (ascending) into its cache, so that a
    // pass over them that is cold waits on the disk once, not page by page.
    void willNeed(const std::vector<uint32_t>& pages) const;
    // Drops every mapped page from memory (they fault in again from the page cache).
    void dropMapped();
    // The share of these pages (ascending) that the system holds in memory now; 0 when
    // the file is not mapped.
    double residentShare(const std::vector<uint32_t>& pages) const;
    // Drops the mapped pages first..last from memory: for a view whose thread alone reads them.
    void dropMapped(uint32_t first, uint32_t last);

    // While one of these lives, a mapped page that is not in memory is read alone, not
    // with the system's read-around window about it (megabytes where read-ahead is set
    // large): for the header, the catalogue and table definitions, a few pages spread
    // over the file, each read once.
    class ScatteredReads {
    public:
        explicit ScatteredReads(PageFile& file);
        ~ScatteredReads();
        ScatteredReads(const ScatteredReads&) = delete;
        ScatteredReads& operator=(const ScatteredReads&) = delete;

    private:
        PageFile& file_;
    };

    // Page n decoded, pageSize() bytes. The pointer stays valid while fewer than
    // kCachePages other pages are read (mapped pages: until close). Throws EngineError (3049) for a page beyond
    // the end of the file, 3043 when the system refuses the read.
    const uint8_t* page(uint32_t n);

    void close();

private:
    const uint8_t* load(uint32_t n);
    const uint8_t* mapped(uint32_t n);
    void unmap();
    void adviseAccess() const;

    // The mapping, and the chunks of it kept resident: sixteen of 256 pages.
    static constexpr unsigned kChunkPagesShift = 8;
    static constexpr size_t kResidentChunks = 16;
    uint8_t* map_ = nullptr;
    size_t mapLength_ = 0;
    int guardSlot_ = -1;
    io::ResidentChunks resident_;

    std::string path_;
    int fd_ = -1;
    bool shared_ = false;  // a view of another PageFile's mapping
    int scattered_ = 0;    // ScatteredReads alive
    uint64_t size_ = 0;
    uint32_t pageSize_ = 0;
    uint32_t pageCount_ = 0;
    uint32_t key_ = 0;
    std::unique_ptr<crypto::PageCipher> cipher_;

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

// SPDX-License-Identifier: MIT
// Read-only access to one file in bounded residency. Plain files are mapped (guarded
// against being shortened under us, see io/MappedFileGuard): a view is a pointer into
// the mapping, tracked in chunks, and a chunk that falls out of the most recently used
// few is dropped from memory (it faults in again from the page cache when touched), so
// a full scan of a large table keeps only a few megabytes resident and copies nothing.
// Where mapping fails the bytes go through pread into a window a scan slides along.
// Either way a file shortened under us gives an error, not a fault.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "data/io/FileIdentity.h"
#include "data/io/ResidentChunks.h"

namespace morvela::xbase {

class FileWindow {
public:
    static constexpr size_t kDefaultWindow = 1 << 18;

    // Opens path read-only; throws EngineError (3024 missing, 3051 not openable).
    explicit FileWindow(const std::string& path, size_t window = kDefaultWindow);
    ~FileWindow();
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;

    uint64_t size() const { return size_; }
    const std::string& path() const { return path_; }
    // The file the window reads, whatever its name stands for now.
    io::FileIdentity identity() const { return io::identityOf(fd_); }
    // The longest range view() gives.
    size_t windowSize() const { return window_; }
    // Counts refills: a view stays valid while this number is unchanged.
    uint64_t fills() const { return fills_; }

    // The bytes [offset, offset + length), valid until the next call. length must not
    // exceed the window. Throws EngineError when the range lies outside the file as it
    // was opened or the system refuses the read.
    const uint8_t* view(uint64_t offset, size_t length);
    // Asks the processor to start loading a range a scan will soon view (mapped files;
    // the buffered window has it in cache already). Never faults.
    void prefetch(uint64_t offset, size_t length) const {
        if (!map_ || offset >= mapLength_) return;
        const size_t end = offset + std::min<uint64_t>(length, mapLength_ - offset);
        for (size_t at = static_cast<size_t>(offset); at < end; at += 64) __builtin_prefetch(map_ + at);
    }
    // Copies any range of the file into dest, through the window when it fits.
    void copy(uint64_t offset, size_t length, uint8_t* dest);
    // Reads [offset, offset + length) without checks beyond the file's size; returns
    // the bytes actually read (fewer at the end of the file).
    size_t readAt(uint64_t offset, size_t length, uint8_t* dest);
    // Throws EngineError when bytes given out since opening came from a part of the
    // mapping the file no longer has (they read as zeros): callers check after decoding.
    void checkIntact() const {
        if (cut_ && cut_->load(std::memory_order_acquire)) throwCut();
    }
    // Throws EngineError when the file no longer reaches end. Mapped bytes past the end of
    // a file cut short under us read as zeros without any fault as far as the end of the
    // system page the new end falls in: bytes that look like such zeros are checked here.
    void requireLength(uint64_t end) const;
    bool isMapped() const { return map_ != nullptr; }

    // Reads through the window rather than the mapping: for a reader among several
    // threads, where dropping mapped pages from memory would stop them all each time.
    void readThroughWindow() {
        unmap();
        buffer_.resize(window_);
        bufferLength_ = 0;
        ++fills_;
    }

    // Forgets the buffered bytes and takes the file's size again: after the file was
    // written (an edit rewrote a record or appended memo blocks).
    void reload();

    void close();

private:
    void fill(uint64_t start);
    void map();
    void unmap();
    [[noreturn]] void throwCut() const;

    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
    size_t requestedWindow_ = 0;
    size_t window_ = 0;
    std::vector<uint8_t> buffer_;
    uint64_t bufferStart_ = 0;
    size_t bufferLength_ = 0;
    uint64_t fills_ = 0;

    // The mapping, and the chunks of it kept resident: eight of 1 MB.
    static constexpr unsigned kChunkShift = 20;
    static constexpr size_t kResidentChunks = 8;
    const uint8_t* map_ = nullptr;
    size_t mapLength_ = 0;
    int guardSlot_ = -1;
    const std::atomic<bool>* cut_ = nullptr;  // the guard's flag while mapped
    io::ResidentChunks resident_;
};

}  // namespace morvela::xbase

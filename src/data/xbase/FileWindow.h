// Read-only access to one file through a bounded buffer: pread into a window that a
// forward or backward scan slides along, so a full scan of a large table keeps only
// the window resident and a file shortened under us gives an error, not a fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    size_t windowSize() const { return buffer_.size(); }
    // Counts refills: a view stays valid while this number is unchanged.
    uint64_t fills() const { return fills_; }

    // The bytes [offset, offset + length), valid until the next call. length must not
    // exceed the window. Throws EngineError when the range lies outside the file as it
    // was opened or the system refuses the read.
    const uint8_t* view(uint64_t offset, size_t length);
    // Copies any range of the file into dest, through the window when it fits.
    void copy(uint64_t offset, size_t length, uint8_t* dest);
    // Reads [offset, offset + length) without checks beyond the file's size; returns
    // the bytes actually read (fewer at the end of the file).
    size_t readAt(uint64_t offset, size_t length, uint8_t* dest);

    // Forgets the buffered bytes and takes the file's size again: after the file was
    // written (an edit rewrote a record or appended memo blocks).
    void reload();

    void close();

private:
    void fill(uint64_t start);

    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
    std::vector<uint8_t> buffer_;
    uint64_t bufferStart_ = 0;
    size_t bufferLength_ = 0;
    uint64_t fills_ = 0;
};

}  // namespace morvela::xbase

// The output file of an export ("file number 1"): created or emptied by maketable,
// written by the writer in blocks of bytes it has encoded (code page 936, lines ending
// CR LF), closed when the settings dialog unloads. Writes go through one reusable
// buffer in large blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace morvela::exporting {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // closes (flushing what was written)
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates a missing file or empties an existing one. Throws std::system_error
    // carrying the system's reason when it cannot.
    void open(const std::string& path);
    bool isOpen() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // Bytes of the document, already encoded (export/Encode936.h).
    void appendBytes(std::string_view bytes);
    // Bytes handed to the system so far plus those still in the buffer.
    int64_t bytesWritten() const { return flushed_ + static_cast<int64_t>(used_); }

    // Flushes and closes; safe to call twice. Throws std::system_error when the final
    // flush fails (the file is closed all the same).
    void close();
    // Closes and deletes the file (an export cancelled half-way leaves nothing behind).
    // Safe to call twice, and after close().
    void discard();

    // The buffer is handed to the system once it holds this much.
    static constexpr size_t kBlockSize = 1 << 20;
    // Bytes appended this many at once are written without passing the buffer.
    static constexpr size_t kDirectSize = 1 << 16;

private:
    void flush();
    // Room for n more bytes, flushing first when the block is full.
    char* reserve(size_t n) {
        if (used_ + n > capacity_) flush();
        return buffer_.get() + used_;
    }
    void maybeFlush() {
        if (used_ >= kBlockSize) flush();
    }

    int fd_ = -1;
    bool discarded_ = false;
    int64_t flushed_ = 0;
    std::string path_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    size_t capacity_ = 0;
};

}  // namespace morvela::exporting

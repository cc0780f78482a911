// The output file of an export ("file number 1"): created or emptied by maketable,
// written line by line by the writer (each line ends CR LF, text in code page 936,
// characters 936 cannot hold as numeric character references), closed when the
// settings dialog unloads. Writes go through one reusable buffer in large blocks.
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
    // Writes to a copy of standard output instead of a file (`-o -` of the command-line
    // tool): close() closes the copy, discard() deletes nothing.
    void openStandardOutput();
    bool isOpen() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // One line of the document, CR LF appended. Throws std::system_error on a write error.
    void writeLine(std::u16string_view line);
    // Appending pieces of a line, then ending it; the writer's hot path uses these.
    void append(std::u16string_view text);     // escaped by the caller; encoded here
    void appendAscii(std::string_view ascii);  // markup known to be ASCII
    // Text from outside (title, headers, values): HTML-escaped and encoded in one pass.
    void appendEscaped(std::u16string_view text);
    void endLine();
    // Bytes already in code page 936 (encoded with encodeInto).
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

    // The encoding of the file on its own, for encoding on other threads: writes the
    // 936 bytes of text (HTML-escaped when escape is set) at out, which must have room
    // for kMaxBytesPerUnit bytes per code unit, and returns the end of what it wrote.
    static constexpr size_t kMaxBytesPerUnit = 10;  // "&#1114111;"
    static char* encodeInto(std::u16string_view text, bool escape, char* out);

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
    void encodeRun(std::u16string_view text, bool escape);

    int fd_ = -1;
    bool discarded_ = false;
    int64_t flushed_ = 0;
    std::string path_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    size_t capacity_ = 0;
};

}  // namespace morvela::exporting

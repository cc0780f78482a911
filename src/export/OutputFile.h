// SPDX-License-Identifier: MIT
// The output file of an export ("file number 1"): opened by maketable, written by the
// writer in blocks of bytes it has encoded (code page 936, lines ending CR LF), finished
// when the document is complete. Writes go through one reusable buffer in large blocks.
//
// The document is written to a temporary file in the folder of the chosen name and
// takes that name, atomically, only when it is finished (close). Until then the file
// of that name, if any, keeps its bytes: a document that is discarded, fails to write
// or meets a full disk leaves it as it was and removes the temporary file. A crash
// (power loss, a killed process) leaves the old file too, and at worst the hidden
// temporary file beside it. A name that is a device or a pipe is written directly; a
// name that is a symbolic link has the file it leads to replaced, and a replaced file
// keeps its permissions, owner and group.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace morvela::exporting {

// The steps of finishing the file, in order: Writing before each block goes to the
// system (and before a head placed last, or its moved copy), Flushed once the temporary
// file's bytes are on disk, Renamed once it holds the chosen name.
enum class OutputStep { Writing, Flushed, Renamed };

// Test-only: called at each step with the step and the chosen path. It may throw (a
// std::system_error stands for the system's refusal) to fail the file there; what is
// on disk when it is called is what a crash at that moment leaves. Empty turns it off.
using OutputFaultHook = std::function<void(OutputStep step, const std::string& path)>;
void setOutputFaultHookForTesting(OutputFaultHook hook);

class OutputFile {
public:
    OutputFile();
    ~OutputFile();  // discards what was not finished with close()
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Starts a document for path: creates its temporary file beside it (an existing
    // file of that name is not touched yet). Throws std::system_error carrying the
    // system's reason when it cannot (a folder of that name: "Is a directory").
    void open(const std::string& path);
    // Writes to a copy of standard output instead of a file (`-o -` of the command-line
    // tool): close() closes the copy, discard() deletes nothing.
    void openStandardOutput();
    bool isOpen() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // Bytes of the document, already encoded (export/Encode936.h).
    void appendBytes(std::string_view bytes);
    // Bytes handed to the system so far plus those still in the buffer.
    int64_t bytesWritten() const { return flushed_ + static_cast<int64_t>(used_); }

    // A head whose bytes are known only at the end (the record-count line of a table
    // counted as it is written) may be left out and placed last, when the document goes
    // to a temporary file and nothing has been appended yet.
    bool canPlaceHeadLater() const { return fd_ >= 0 && !temp_.empty() && bytesWritten() == 0; }
    // Leaves room for a head of `bytes` bytes at the start; appends go after it.
    void leaveRoomForHead(size_t bytes);
    // Writes the head before the rest: into the room when it is that long, else the
    // document is copied once behind it into a new temporary file.
    void placeHead(std::string_view head);

    // Finishes the document: flushes it to disk and gives it the chosen name, replacing
    // a file of that name. Safe to call twice. Throws std::system_error when a step
    // fails; the document is then discarded and the old file left as it was.
    void close();
    // Closes and removes the unfinished document; the chosen name keeps what it held.
    // Safe to call twice, and after close().
    void discard();
    // The temporary file while the document is unfinished; empty otherwise.
    const std::string& temporaryPath() const { return temp_; }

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
    void finish();
    // Starts writing the bytes written since the last start to disk, once there are
    // enough: a few large requests, on a thread of their own, so that the writer only
    // writes.
    void startWritebackOfWritten();
    void stopWriteback();
    void moveBehind(std::string_view head);

    class Writeback;
    int fd_ = -1;
    int64_t flushed_ = 0;        // the file's length, room for a head included
    size_t headRoom_ = 0;        // bytes left at the start for placeHead
    int64_t writebackFrom_ = 0;  // where the bytes not yet sent on their way to disk start
    std::unique_ptr<Writeback> writeback_;  // started with the first request, for fd_
    std::string path_;
    std::string target_;  // the file that takes the document: path_, or where its link leads
    std::string temp_;    // empty when path_ itself is written (a device or a pipe)
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    size_t capacity_ = 0;
};

}  // namespace morvela::exporting

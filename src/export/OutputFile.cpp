// SPDX-License-Identifier: MIT
// The output file: bytes collect in one block buffer and go to the system kBlockSize
// at a time, so a million-record document costs a few hundred write calls.
#include "export/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "export/ReplaceFile.h"

namespace morvela::exporting {

namespace {

// Room beyond a block, so that a whole batch fits after the block is full.
constexpr size_t kSlack = 256 * 1024;

[[noreturn]] void throwSystem(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// At most this much a write call. The system puts a call's bytes into the page cache in
// blocks up to the call's length, and a virtual machine that hands free memory back to
// its host serves large blocks from memory the host has taken back: touching it first
// cost a 4,000,000-row export (1.5 GB) about a second more there with calls of 720 KB.
constexpr size_t kMaxWrite = 256 * 1024;

void writeAll(int fd, const char* p, size_t left, const std::string& path) {
    while (left > 0) {
        const ssize_t n = ::write(fd, p, std::min(left, kMaxWrite));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwSystem(errno, path);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// Bytes from `from` to the end of in, appended to out: in the kernel where it can copy
// between the two files, else through a buffer.
void copyRest(int in, off_t from, int out, const std::string& path) {
    for (;;) {
        const ssize_t n = ::copy_file_range(in, &from, out, nullptr, size_t{1} << 30, 0);
        if (n == 0) return;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) throwSystem(errno, path);
        break;
    }
    auto buffer = std::make_unique<char[]>(OutputFile::kBlockSize);
    for (;;) {
        const ssize_t n = ::pread(in, buffer.get(), OutputFile::kBlockSize, from);
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR) continue;
            throwSystem(errno, path);
        }
        writeAll(out, buffer.get(), static_cast<size_t>(n), path);
        from += n;
    }
}

}  // namespace

// Starting writeback costs the caller the kernel's work of mapping and submitting the
// pages, as much as a good part of writing them: this thread takes it off the writer.
// The requests are only hints; the final flush writes whatever they did not.
class OutputFile::Writeback {
public:
    Writeback(int fd, int64_t from) : fd_(fd), requested_(from), started_(from), thread_([this] { run(); }) {}
    ~Writeback() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    Writeback(const Writeback&) = delete;
    Writeback& operator=(const Writeback&) = delete;

    // Bytes from the last request's end up to end are to go to disk.
    void request(int64_t end) {
        {
            const std::lock_guard lock(mutex_);
            requested_ = end;
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || requested_ > started_; });
            if (stopping_) return;
            const int64_t from = started_;
            const int64_t to = requested_;
            started_ = to;
            lock.unlock();
            startWriteback(fd_, from, static_cast<size_t>(to - from));
            lock.lock();
        }
    }

    const int fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    int64_t requested_;
    int64_t started_;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once the rest is set
};

OutputFile::OutputFile() = default;

// A document nobody finished never takes the chosen name.
OutputFile::~OutputFile() { discard(); }

void OutputFile::open(const std::string& path) {
    discard();
    struct stat st {};
    int fd = -1;
    std::string temp, target;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) throwSystem(EISDIR, path);
        // A device or a pipe has no old bytes to keep and cannot be renamed over: it
        // is written as it is. A pipe without a reader fails at once instead of waiting.
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) throwSystem(errno, path);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    } else {
        // The page a link stands for is replaced, not the link; it keeps its permissions.
        target = replacedPath(path);
        fd = createFileBeside(target, temp);
        keepAttributesOf(target, fd);
    }
    fd_ = fd;
    path_ = path;
    target_ = target.empty() ? path : target;
    temp_ = std::move(temp);
    flushed_ = 0;
    headRoom_ = 0;
    writebackFrom_ = 0;
    used_ = 0;
    if (!buffer_) {
        buffer_ = std::make_unique<char[]>(kBlockSize + kSlack);
        capacity_ = kBlockSize + kSlack;
    }
}

void OutputFile::openStandardOutput() {
    discard();
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throwSystem(errno, "standard output");
    fd_ = fd;
    path_ = "standard output";
    target_ = path_;
    temp_.clear();  // written as it goes: nothing to rename, nothing of ours to delete
    flushed_ = 0;
    headRoom_ = 0;
    writebackFrom_ = 0;
    used_ = 0;
    if (!buffer_) {
        buffer_ = std::make_unique<char[]>(kBlockSize + kSlack);
        capacity_ = kBlockSize + kSlack;
    }
}

void OutputFile::appendBytes(std::string_view bytes) {
    if (bytes.size() >= kDirectSize) {  // a large piece goes straight to the system, uncopied
        flush();
        const int fd = fd_;
        if (fd < 0) return;
        outputFaultPoint(OutputStep::Writing, path_);
        writeAll(fd, bytes.data(), bytes.size(), path_);
        flushed_ += static_cast<int64_t>(bytes.size());
        startWritebackOfWritten();
        return;
    }
    std::memcpy(reserve(bytes.size()), bytes.data(), bytes.size());
    used_ += bytes.size();
    maybeFlush();
}

void OutputFile::flush() {
    if (!buffer_) {
        buffer_ = std::make_unique<char[]>(kBlockSize + kSlack);
        capacity_ = kBlockSize + kSlack;
    }
    if (fd_ < 0) {
        used_ = 0;
        return;
    }
    if (used_ > 0) outputFaultPoint(OutputStep::Writing, path_);
    try {
        writeAll(fd_, buffer_.get(), used_, path_);
    } catch (...) {
        used_ = 0;  // a failed block is not tried again by close()
        throw;
    }
    flushed_ += static_cast<int64_t>(used_);
    used_ = 0;
    startWritebackOfWritten();
}

void OutputFile::startWritebackOfWritten() {
    constexpr int64_t kWritebackBytes = 8 << 20;
    if (temp_.empty() || flushed_ - writebackFrom_ < kWritebackBytes) return;
    if (!writeback_) {
        try {
            writeback_ = std::make_unique<Writeback>(fd_, writebackFrom_);
        } catch (const std::system_error&) {  // no thread to be had: the writer starts it itself
            startWriteback(fd_, writebackFrom_, static_cast<size_t>(flushed_ - writebackFrom_));
            writebackFrom_ = flushed_;
            return;
        }
    }
    writeback_->request(flushed_);
    writebackFrom_ = flushed_;
}

void OutputFile::leaveRoomForHead(size_t bytes) {
    if (!canPlaceHeadLater()) throw std::logic_error("room for a head only at the start of a temporary file");
    if (::lseek(fd_, static_cast<off_t>(bytes), SEEK_SET) < 0) throwSystem(errno, path_);
    flushed_ = static_cast<int64_t>(bytes);
    writebackFrom_ = flushed_;
    headRoom_ = bytes;
}

void OutputFile::placeHead(std::string_view head) {
    if (fd_ < 0) return;
    flush();
    stopWriteback();
    outputFaultPoint(OutputStep::Writing, path_);
    if (head.size() != headRoom_) return moveBehind(head);
    for (size_t done = 0; done < head.size();) {
        const ssize_t n = ::pwrite(fd_, head.data() + done, head.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwSystem(errno, path_);
        }
        done += static_cast<size_t>(n);
    }
    headRoom_ = 0;
}

// The head came out longer or shorter than its room (a file whose own count was off
// by a digit): the head, then the document copied behind it, in a new temporary file
// that replaces the first.
void OutputFile::moveBehind(std::string_view head) {
    const int in = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);  // ours is open for writing only
    if (in < 0) throwSystem(errno, path_);
    std::string temp;
    int fd = -1;
    try {
        fd = createFileBeside(target_, temp);
        keepAttributesOf(target_, fd);
        outputFaultPoint(OutputStep::Writing, path_);
        writeAll(fd, head.data(), head.size(), path_);
        copyRest(in, static_cast<off_t>(headRoom_), fd, path_);
    } catch (...) {
        ::close(in);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temp.c_str());
        }
        throw;
    }
    ::close(in);
    ::close(fd_);
    ::unlink(temp_.c_str());
    fd_ = fd;
    temp_ = std::move(temp);
    flushed_ += static_cast<int64_t>(head.size()) - static_cast<int64_t>(headRoom_);
    writebackFrom_ = 0;
    headRoom_ = 0;
}

// Before the file is flushed or closed: the thread uses its descriptor.
void OutputFile::stopWriteback() { writeback_.reset(); }

void OutputFile::close() {
    if (fd_ < 0) return;
    try {
        finish();
    } catch (...) {
        discard();
        throw;
    }
}

// Written, on disk, renamed: until the rename the chosen name holds its old bytes, and
// after it the whole document, also after a power cut. Write errors that the system
// reports late (a full disk on a network file system) come from fdatasync or close,
// before the rename.
void OutputFile::finish() {
    // Zeros where the head belongs are never a document.
    if (headRoom_ != 0) throw std::logic_error("the document's head was never placed");
    flush();
    stopWriteback();
    if (!temp_.empty()) {
        if (::fdatasync(fd_) != 0) throwSystem(errno, path_);
        outputFaultPoint(OutputStep::Flushed, path_);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throwSystem(errno, path_);
    if (temp_.empty()) return;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) throwSystem(errno, path_);
    temp_.clear();
    flushFolderOf(target_);
    outputFaultPoint(OutputStep::Renamed, path_);
}

void OutputFile::discard() {
    used_ = 0;
    stopWriteback();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    headRoom_ = 0;
}

}  // namespace morvela::exporting

// SPDX-License-Identifier: MIT
// The output file: bytes collect in one block buffer and go to the system kBlockSize
// at a time, so a million-record document costs a few hundred write calls.
#include "export/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "export/ReplaceFile.h"

namespace morvela::exporting {

namespace {

// Room beyond a block, so that a whole batch fits after the block is full.
constexpr size_t kSlack = 256 * 1024;

[[noreturn]] void throwSystem(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

// A document nobody finished never takes the chosen name.
OutputFile::~OutputFile() { discard(); }

void OutputFile::open(const std::string& path) {
    discard();
    struct stat st {};
    int fd = -1;
    std::string temp;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) throwSystem(EISDIR, path);
        // A device or a pipe has no old bytes to keep and cannot be renamed over: it
        // is written as it is. A pipe without a reader fails at once instead of waiting.
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) throwSystem(errno, path);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    } else {
        fd = createFileBeside(path, temp);
    }
    fd_ = fd;
    path_ = path;
    temp_ = std::move(temp);
    flushed_ = 0;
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
    temp_.clear();  // written as it goes: nothing to rename, nothing of ours to delete
    flushed_ = 0;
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
        const char* p = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                throwSystem(errno, path_);
            }
            p += n;
            left -= static_cast<size_t>(n);
            flushed_ += n;
        }
        if (!temp_.empty()) startWriteback(fd, flushed_ - static_cast<int64_t>(bytes.size()), bytes.size());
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
    const char* p = buffer_.get();
    size_t left = used_;
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            used_ = 0;  // a failed block is not tried again by close()
            throwSystem(error, path_);
        }
        p += n;
        left -= static_cast<size_t>(n);
        flushed_ += n;
    }
    if (!temp_.empty()) startWriteback(fd_, flushed_ - static_cast<int64_t>(used_), used_);
    used_ = 0;
}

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
    flush();
    if (!temp_.empty()) {
        if (::fdatasync(fd_) != 0) throwSystem(errno, path_);
        outputFaultPoint(OutputStep::Flushed, path_);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throwSystem(errno, path_);
    if (temp_.empty()) return;
    if (::rename(temp_.c_str(), path_.c_str()) != 0) throwSystem(errno, path_);
    temp_.clear();
    flushFolderOf(path_);
    outputFaultPoint(OutputStep::Renamed, path_);
}

void OutputFile::discard() {
    used_ = 0;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

}  // namespace morvela::exporting

// The output file: bytes collect in one block buffer and go to the system kBlockSize
// at a time, so a million-record document costs a few hundred write calls.
#include "export/OutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace morvela::exporting {

namespace {

// Room beyond a block, so that a whole batch fits after the block is full.
constexpr size_t kSlack = 256 * 1024;

[[noreturn]] void throwSystem(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

OutputFile::~OutputFile() {
    try {
        close();
    } catch (const std::exception&) {
        // A destructor cannot report; callers that care call close() themselves.
    }
}

void OutputFile::open(const std::string& path) {
    close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throwSystem(errno, path);
    fd_ = fd;
    path_ = path;
    discarded_ = false;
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
    used_ = 0;
}

void OutputFile::close() {
    if (fd_ < 0) return;
    int error = 0;
    try {
        flush();
    } catch (const std::system_error& e) {
        error = e.code().value();
    }
    if (::close(fd_) != 0 && error == 0 && errno != EINTR) error = errno;
    fd_ = -1;
    if (error != 0) throwSystem(error, path_);
}

void OutputFile::discard() {
    used_ = 0;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!discarded_ && !path_.empty()) ::unlink(path_.c_str());
    discarded_ = true;
}

}  // namespace morvela::exporting

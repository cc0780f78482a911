// SPDX-License-Identifier: MIT
#include "data/xbase/FileWindow.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "data/EngineError.h"
#include "data/io/MappedFileGuard.h"

namespace morvela::xbase {

// Opens the file, takes its size once, then lets map() choose between the mapping and the buffer.
// The range checks in view() and copy() go by this size until reload() takes it again.
FileWindow::FileWindow(const std::string& path, size_t window) : path_(path), requestedWindow_(window) {
    // Without waiting: a pipe of that name would block the open until a writer came.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        // Saved first, since building the message strings may itself change errno.
        const int e = errno;
        throw EngineError(e == ENOENT ? err::FileNotFound : err::CannotOpen,
                          "Could not open " + path + ": " + std::strerror(e) + ".");
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        // Closed by hand, because the destructor does not run for an object whose constructor
        // throws.
        fd_ = -1;
        throw EngineError(err::CannotOpen, "Could not open " + path + ": not a regular file.");
    }
    size_ = static_cast<uint64_t>(st.st_size);
    // A small file needs no more window than its own size.
    window_ = static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(window, size_)));
    map();
}

FileWindow::~FileWindow() { close(); }

void FileWindow::map() {
    // mmap refuses a length of zero, and a size beyond size_t cannot be mapped whole; both cases
    // use the buffer.
    if (size_ > 0 && size_ <= SIZE_MAX) {
        void* m = ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_SHARED, fd_, 0);
        if (m != MAP_FAILED) {
            map_ = static_cast<const uint8_t*>(m);
            mapLength_ = static_cast<size_t>(size_);
            guardSlot_ = io::guardMappedRange(map_, mapLength_);
            // Without a guard slot, touching pages past a shortened end could kill the process, so
            // the mapping is given up for the buffer.
            if (guardSlot_ < 0) {
                unmap();
            } else {
                cut_ = &io::mappedRangeCutFlag(guardSlot_);
                ::madvise(const_cast<uint8_t*>(map_), mapLength_, MADV_SEQUENTIAL);
                resident_.reset(const_cast<uint8_t*>(map_), mapLength_, kChunkShift, kResidentChunks);
                buffer_.clear();
                buffer_.shrink_to_fit();
                return;
            }
        }
    }
    buffer_.resize(window_);
}

void FileWindow::unmap() {
    if (map_) {
        // The guard goes before the mapping does, or it would still cover addresses the system may
        // hand to another mapping.
        io::releaseMappedRange(guardSlot_);
        ::munmap(const_cast<uint8_t*>(map_), mapLength_);
    }
    map_ = nullptr;
    mapLength_ = 0;
    guardSlot_ = -1;
    cut_ = nullptr;
}

void FileWindow::requireLength(uint64_t end) const {
    struct stat st {};
    // A closed file or a failed fstat proves no cut, so neither throws.
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) < end) throwCut();
}

void FileWindow::throwCut() const {
    throw EngineError(err::Corrupt, "The file " + path_ + " was shortened while it was open.");
}

void FileWindow::reload() {
    if (fd_ < 0) return;
    unmap();
    struct stat st {};
    if (::fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
    // Worked out from the requested window, as window_ may have shrunk to fit a small file: one of
    // 1000 bytes that grows to 300000 goes from a window of 1000 to the default 262144.
    window_ = static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(requestedWindow_, size_)));
    bufferLength_ = 0;
    ++fills_;
    map();
}

void FileWindow::close() {
    unmap();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
    buffer_.shrink_to_fit();
    bufferLength_ = 0;
    ++fills_;
}

// Leaves the window and fills_ alone, so it never disturbs bytes already buffered. pread may
// return less than asked, hence the loop; only a return of 0 means the end of the file.
size_t FileWindow::readAt(uint64_t offset, size_t length, uint8_t* dest) {
    if (fd_ < 0) throw EngineError(err::ObjectClosed, "Object invalid or no longer set.");
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd_, dest + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EngineError(err::IoError, "Could not read " + path_ + ": " + std::strerror(errno) + ".");
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// start must not exceed size_, or the subtraction wraps.
void FileWindow::fill(uint64_t start) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), size_ - start));
    ++fills_;
    bufferStart_ = start;
    // Emptied before the read: if readAt throws, the new start must not be paired with the old
    // length.
    bufferLength_ = 0;
    bufferLength_ = readAt(start, want, buffer_.data());
}

const uint8_t* FileWindow::view(uint64_t offset, size_t length) {
    if (fd_ < 0) throw EngineError(err::ObjectClosed, "Object invalid or no longer set.");
    if (offset > size_ || length > size_ - offset)
        throw EngineError(err::Corrupt, "The file " + path_ + " ends before the data it describes.");
    // Holds for mapped files too, so callers meet the same limit whichever way the bytes come.
    if (length > window_)
        throw EngineError(err::Corrupt, "A block of " + path_ + " is larger than this reader can buffer.");
    if (map_) {
        if (cut_->load(std::memory_order_acquire)) throwCut();
        resident_.touchRange(offset, length);
        return map_ + offset;
    }
    if (offset < bufferStart_ || offset + length > bufferStart_ + bufferLength_) {
        // Moving backwards keeps the bytes before the request, moving forwards those after it.
        uint64_t start = offset;
        // With a 262144-byte buffer starting at 1000000, a request for 100 bytes at 900000 fills
        // from 637956, so the request ends the buffer and further steps back are hits. A request
        // ending within the first buffer's length starts at 0 instead, where the subtraction would
        // wrap.
        if (offset < bufferStart_ && offset + length > buffer_.size())
            start = offset + length - buffer_.size();
        else if (offset < bufferStart_)
            start = 0;
        fill(start);
        // The range lay within size_, so a short fill means the file has shrunk since.
        if (offset + length > bufferStart_ + bufferLength_) throwCut();
    }
    return buffer_.data() + (offset - bufferStart_);
}

void FileWindow::copy(uint64_t offset, size_t length, uint8_t* dest) {
    if (length == 0) return;
    // Larger ranges skip the window, so one long copy does not displace what a scan has buffered.
    // By default the limit is 65536 bytes; for a 40-byte file it is 10, so a 24-byte header is
    // read directly.
    if (length <= window_ / 4) {
        std::memcpy(dest, view(offset, length), length);
        return;
    }
    // readAt would only return a short count here, which would be mistaken for a cut file.
    if (offset > size_ || length > size_ - offset)
        throw EngineError(err::Corrupt, "The file " + path_ + " ends before the data it describes.");
    if (readAt(offset, length, dest) != length) throwCut();
}

}  // namespace morvela::xbase

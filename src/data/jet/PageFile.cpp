#include "data/jet/PageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "data/EngineError.h"
#include "data/jet/Rc4.h"

namespace morvela::jet {

PageFile::PageFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) throw EngineError(err::FileNotFound, "Could not find file '" + path + "'.");
        throw EngineError(err::CannotOpen, "Could not open file '" + path + "': " + std::strerror(e));
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw EngineError(err::CannotOpen, "'" + path + "' is not a regular file.");
    }
    size_ = static_cast<uint64_t>(st.st_size);
}

PageFile::~PageFile() { close(); }

void PageFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    lastPage_ = UINT32_MAX;
    lastData_ = nullptr;
}

size_t PageFile::readAt(uint64_t offset, size_t length, uint8_t* dest) const {
    if (fd_ < 0) throw EngineError(err::ObjectClosed, "The database has been closed.");
    size_t done = 0;
    while (done < length) {
        const ssize_t r = ::pread(fd_, dest + done, length - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw EngineError(err::IoError, std::string("Could not read the database file: ") + std::strerror(errno));
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

void PageFile::configure(uint32_t pageSize, uint32_t databaseKey) {
    pageSize_ = pageSize;
    key_ = databaseKey;
    const uint64_t pages = size_ / pageSize;
    // Row pointers hold 24-bit page numbers; a larger file cannot be a Jet file's pages.
    pageCount_ = static_cast<uint32_t>(pages > 0x1000000 ? 0x1000000 : pages);
    buffers_.assign(kCachePages * pageSize, 0);
    pageOfSlot_.assign(kCachePages, UINT32_MAX);
    stampOfSlot_.assign(kCachePages, 0);
    slotOfPage_.assign(pageCount_, -1);
    lastPage_ = UINT32_MAX;
    lastData_ = nullptr;
}

const uint8_t* PageFile::page(uint32_t n) {
    if (n == lastPage_) return lastData_;
    if (n >= pageCount_)
        throw EngineError(err::Corrupt, "page " + std::to_string(n) + " lies beyond the end of the file (" +
                                            std::to_string(pageCount_) + " pages)");
    const int32_t slot = slotOfPage_[n];
    const uint8_t* data;
    if (slot >= 0) {
        stampOfSlot_[static_cast<size_t>(slot)] = ++clock_;
        data = buffers_.data() + static_cast<size_t>(slot) * pageSize_;
    } else {
        data = load(n);
    }
    lastPage_ = n;
    lastData_ = data;
    return data;
}

const uint8_t* PageFile::load(uint32_t n) {
    size_t victim = 0;
    for (size_t i = 1; i < kCachePages; ++i)
        if (stampOfSlot_[i] < stampOfSlot_[victim]) victim = i;
    if (pageOfSlot_[victim] != UINT32_MAX) slotOfPage_[pageOfSlot_[victim]] = -1;
    pageOfSlot_[victim] = UINT32_MAX;

    uint8_t* dest = buffers_.data() + victim * pageSize_;
    const size_t got = readAt(static_cast<uint64_t>(n) * pageSize_, pageSize_, dest);
    if (got != pageSize_)
        throw EngineError(err::Corrupt, "page " + std::to_string(n) + " is cut short: the file ends inside it");
    if (key_ != 0 && n > 0) {
        const uint32_t k = key_ ^ n;
        const uint8_t key[4] = {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k >> 16),
                                static_cast<uint8_t>(k >> 24)};
        rc4Apply(key, dest, pageSize_);
    }
    pageOfSlot_[victim] = n;
    stampOfSlot_[victim] = ++clock_;
    slotOfPage_[n] = static_cast<int32_t>(victim);
    return dest;
}

}  // namespace morvela::jet

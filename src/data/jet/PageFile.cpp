// SPDX-License-Identifier: MIT
#include "data/jet/PageFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "data/EngineError.h"
#include "data/io/MappedFileGuard.h"
#include "data/jet/Rc4.h"

namespace morvela::jet {

// Serves the pages of one file by number: from a shared mapping when configure gets key 0 and the
// range can be mapped and guarded, otherwise from a cache of kCachePages decoded buffers. The
// constructor only opens the file and takes its size; configure must follow before page, because
// pageCount_ is 0 until then. page() answers a repeat from lastPage_ and lastData_, and sends
// other pages to mapped() or to the slot tables and load(). Whatever replaces the mapping, the
// buffers or the cipher must therefore reset that pair as well.
PageFile::PageFile(const std::string& path) : path_(path) {
    // Without waiting: a pipe of that name would block the open until a writer came.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        // Copied at once, since building the message strings may change errno.
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) throw EngineError(err::FileNotFound, "Could not find file '" + path + "'.");
        throw EngineError(err::CannotOpen, "Could not open file '" + path + "': " + std::strerror(e));
    }
    struct stat st {};
    // Closed by hand: the destructor does not run for an object whose constructor throws.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw EngineError(err::CannotOpen, "'" + path + "' is not a regular file.");
    }
    size_ = static_cast<uint64_t>(st.st_size);
}

// The slot tables and the cipher stay empty here, so page() can work only through map_. lastPage_
// and lastData_ are not copied either: each view keeps its own pair, and threads do not write to
// one another's.
PageFile::PageFile(const PageFile& shared, SharedView)
    : map_(shared.map_),
      mapLength_(shared.mapLength_),
      guardSlot_(shared.guardSlot_),
      path_(shared.path_),
      fd_(shared.fd_),
      shared_(true),
      size_(shared.size_),
      pageSize_(shared.pageSize_),
      pageCount_(shared.pageCount_),
      key_(shared.key_) {
    if (!map_) throw EngineError(err::CannotOpen, "'" + path_ + "' is not mapped: its pages cannot be shared.");
}

PageFile::~PageFile() { close(); }

void PageFile::willNeed(const std::vector<uint32_t>& pages) const {
    if (fd_ < 0 || pageSize_ == 0) return;
    // One request per run of pages with small gaps: the gaps cost less to read than
    // the requests would.
    constexpr uint32_t kGap = 64;
    // With pages 3, 10, 74 and 200 the gaps are 7, 64 and 126, so one request covers 3 to 74 (72
    // pages) and a second covers 200. A repeated or smaller number ends the run, which keeps the
    // unsigned difference from wrapping.
    for (size_t i = 0; i < pages.size();) {
        size_t j = i + 1;
        while (j < pages.size() && pages[j] > pages[j - 1] && pages[j] - pages[j - 1] <= kGap) ++j;
        const auto offset = static_cast<off_t>(pages[i]) * pageSize_;
        const auto length = (static_cast<off_t>(pages[j - 1]) + 1 - pages[i]) * pageSize_;
        ::posix_fadvise(fd_, offset, length, POSIX_FADV_WILLNEED);  // only advice: a failure changes nothing
        i = j;
    }
}

PageFile::ScatteredReads::ScatteredReads(PageFile& file) : file_(file) {
    // Counted, so that these objects can nest: only the first one and the end of the last one
    // change the advice. With no mapping yet, nothing happens here and configure gives the advice
    // later.
    if (file_.scattered_++ == 0) file_.adviseAccess();
}

PageFile::ScatteredReads::~ScatteredReads() {
    if (--file_.scattered_ == 0) file_.adviseAccess();
}

// Only advice: a failure changes nothing but the speed. A shared view leaves the
// mapping to its owner.
void PageFile::adviseAccess() const {
    if (map_ && !shared_) ::madvise(map_, mapLength_, scattered_ > 0 ? MADV_RANDOM : MADV_NORMAL);
}

void PageFile::dropMapped() {
    if (map_ && !shared_) ::madvise(map_, mapLength_, MADV_DONTNEED);
}

void PageFile::dropMapped(uint32_t first, uint32_t last) {
    // Unlike the overload without arguments, this one also acts on a shared view.
    if (!map_ || first > last || last >= pageCount_) return;
    // Whole system pages only: a neighbour's half of a shared one stays.
    const auto systemPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // The start is rounded up and the end down. With 2048-byte pages and 4096-byte system pages,
    // pages 1 to 4 give bytes 4096 to 8192: pages 2 and 3 are dropped, while 1 and 4 stay. Page 1
    // alone gives from == to, and nothing is dropped.
    const size_t from = (static_cast<size_t>(first) * pageSize_ + systemPage - 1) / systemPage * systemPage;
    const size_t to = (static_cast<size_t>(last) + 1) * pageSize_ / systemPage * systemPage;
    if (from < to) ::madvise(map_ + from, to - from, MADV_DONTNEED);
}

double PageFile::residentShare(const std::vector<uint32_t>& pages) const {
    // Only the last page is checked against the file, which is enough only because the list
    // ascends.
    if (!map_ || pages.empty() || pages.back() >= pageCount_) return 0;
    const auto systemPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // Rounded outwards to whole system pages, as mincore wants an aligned start. The vector gets
    // one byte for each system page of the whole span, gaps between the listed pages included.
    const size_t from = static_cast<size_t>(pages.front()) * pageSize_ / systemPage;
    const size_t to = ((static_cast<size_t>(pages.back()) + 1) * pageSize_ + systemPage - 1) / systemPage;
    std::vector<unsigned char> in(to - from);
    if (::mincore(map_ + from * systemPage, (to - from) * systemPage, in.data()) != 0) return 0;
    size_t resident = 0;
    // A page counts as resident by the system page that holds its first byte; the low bit of
    // mincore's byte tells.
    for (const uint32_t p : pages) resident += in[static_cast<size_t>(p) * pageSize_ / systemPage - from] & 1;
    return static_cast<double>(resident) / static_cast<double>(pages.size());
}

void PageFile::unmap() {
    if (shared_) {
        map_ = nullptr;
        mapLength_ = 0;
        guardSlot_ = -1;
        return;
    }
    if (map_) {
        // The guard goes first, while the range is still ours: after munmap the system may give
        // the same addresses to another mapping.
        io::releaseMappedRange(guardSlot_);
        ::munmap(map_, mapLength_);
    }
    map_ = nullptr;
    mapLength_ = 0;
    guardSlot_ = -1;
}

// Can be called again, as the destructor does after an explicit close. pageCount_ is kept, so a
// later page() within the file passes the range check and reports a closed database.
void PageFile::close() {
    unmap();
    std::fill(slotOfPage_.begin(), slotOfPage_.end(), -1);
    std::fill(pageOfSlot_.begin(), pageOfSlot_.end(), UINT32_MAX);
    if (fd_ >= 0 && !shared_) ::close(fd_);
    fd_ = -1;
    lastPage_ = UINT32_MAX;
    lastData_ = nullptr;
}

namespace {

// Returns fewer bytes than asked only at the end of the file, so callers compare the result with
// the length. pread takes its position as an argument and leaves the descriptor's own offset
// alone.
size_t readFrom(int fd, uint64_t offset, size_t length, uint8_t* dest) {
    if (fd < 0) throw EngineError(err::ObjectClosed, "The database has been closed.");
    size_t done = 0;
    while (done < length) {
        const ssize_t r = ::pread(fd, dest + done, length - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw EngineError(err::IoError, std::string("Could not read the database file: ") + std::strerror(errno));
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

}  // namespace

size_t PageFile::readAt(uint64_t offset, size_t length, uint8_t* dest) const {
    return readFrom(fd_, offset, length, dest);
}

// Opened again through the descriptor, not the path: the name may meanwhile stand for
// another file.
PageFile::OwnReader::OwnReader(const PageFile& file) : fd_(file.fd_) {
    // Each early return from here on leaves the borrowed descriptor in fd_ and own_ false, so the
    // destructor closes nothing. A borrowed descriptor serves only while file stays open.
    if (file.fd_ < 0) return;
    const int fd = ::open(("/proc/self/fd/" + std::to_string(file.fd_)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat mine {};
    struct stat theirs {};
    // Device and inode together identify a file, so a descriptor that reached anything else is
    // given up.
    if (::fstat(fd, &mine) != 0 || ::fstat(file.fd_, &theirs) != 0 || mine.st_dev != theirs.st_dev ||
        mine.st_ino != theirs.st_ino) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    own_ = true;
}

PageFile::OwnReader::~OwnReader() {
    if (own_) ::close(fd_);
}

size_t PageFile::OwnReader::readAt(uint64_t offset, size_t length, uint8_t* dest) const {
    return readFrom(fd_, offset, length, dest);
}

void PageFile::configure(uint32_t pageSize, uint32_t databaseKey) {
    // An edit may have grown the file since it was opened.
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
    pageSize_ = pageSize;
    key_ = databaseKey;
    // A partial page at the end is not counted: 10000 bytes in 4096-byte pages give 2 pages, and
    // the last 1808 bytes are out of reach.
    const uint64_t pages = size_ / pageSize;
    // Row pointers hold 24-bit page numbers; a larger file cannot be a Jet file's pages.
    pageCount_ = static_cast<uint32_t>(pages > 0x1000000 ? 0x1000000 : pages);
    lastPage_ = UINT32_MAX;
    lastData_ = nullptr;
    unmap();
    // A mapping shows the bytes as stored, so it serves only files without a key. mmap refuses a
    // length of zero, hence the test for pages.
    if (key_ == 0 && pageCount_ > 0) {
        mapLength_ = static_cast<size_t>(pageCount_) * pageSize;
        void* m = ::mmap(nullptr, mapLength_, PROT_READ, MAP_SHARED, fd_, 0);
        if (m != MAP_FAILED) {
            map_ = static_cast<uint8_t*>(m);
            guardSlot_ = io::guardMappedRange(map_, mapLength_);
            // mapped() asks the guard about each new page, so a mapping without a guard slot is
            // given up for the cache.
            if (guardSlot_ < 0) unmap();
        }
        if (map_) {
            // A ScatteredReads made before this mapping existed could not advise it then.
            if (scattered_ > 0) adviseAccess();
            // The shift turns a byte offset into a chunk number and needs a page size that is a
            // power of two: for 4096 it is 8 + 12 = 20, chunks of 1 MiB.
            resident_.reset(map_, mapLength_, kChunkPagesShift + static_cast<unsigned>(std::countr_zero(pageSize)),
                            kResidentChunks);
            return;
        }
        mapLength_ = 0;
    }
    buffers_.assign(kCachePages * pageSize, 0);
    pageOfSlot_.assign(kCachePages, UINT32_MAX);
    // Stamp 0 is older than any the clock gives out, so unused buffers are filled before a loaded
    // page is evicted.
    stampOfSlot_.assign(kCachePages, 0);
    slotOfPage_.assign(pageCount_, -1);
    lastPage_ = UINT32_MAX;
    lastData_ = nullptr;
}

// The buffers hold pages decoded the former way, so both directions of the slot table are emptied
// and each page is loaded anew. The stamps may stay: they only rank the buffers for replacement.
void PageFile::setCipher(std::unique_ptr<crypto::PageCipher> cipher) {
    cipher_ = std::move(cipher);
    std::fill(slotOfPage_.begin(), slotOfPage_.end(), -1);
    std::fill(pageOfSlot_.begin(), pageOfSlot_.end(), UINT32_MAX);
    lastPage_ = UINT32_MAX;
    lastData_ = nullptr;
}

const uint8_t* PageFile::page(uint32_t n) {
    // The stamp is not renewed here and need not be: no other page has been returned since this
    // one got its stamp.
    if (n == lastPage_) return lastData_;
    if (n >= pageCount_)
        throw EngineError(err::Corrupt, "page " + std::to_string(n) + " lies beyond the end of the file (" +
                                            std::to_string(pageCount_) + " pages)");
    if (map_) return mapped(n);
    if (fd_ < 0) throw EngineError(err::ObjectClosed, "The database has been closed.");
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

const uint8_t* PageFile::mapped(uint32_t n) {
    // Asked before the pointer is handed out, so that zero pages standing in for a cut file are
    // not taken for data.
    if (io::mappedRangeCut(guardSlot_))
        throw EngineError(err::IoError, "The database file was shortened by another program while it was being read.");
    if (!shared_) resident_.touch(n >> kChunkPagesShift);
    lastPage_ = n;
    lastData_ = map_ + static_cast<size_t>(n) * pageSize_;
    return lastData_;
}

// Takes the buffer with the oldest stamp; among equal stamps the lowest index wins, so a new cache
// fills from slot 0 upwards. The scan is linear, but runs only on a miss.
const uint8_t* PageFile::load(uint32_t n) {
    size_t victim = 0;
    for (size_t i = 1; i < kCachePages; ++i)
        if (stampOfSlot_[i] < stampOfSlot_[victim]) victim = i;
    // The old page is forgotten before its buffer is overwritten. If the read then throws, no
    // table entry points at the half-filled buffer.
    if (pageOfSlot_[victim] != UINT32_MAX) slotOfPage_[pageOfSlot_[victim]] = -1;
    pageOfSlot_[victim] = UINT32_MAX;

    uint8_t* dest = buffers_.data() + victim * pageSize_;
    const size_t got = readAt(static_cast<uint64_t>(n) * pageSize_, pageSize_, dest);
    if (got != pageSize_)
        throw EngineError(err::Corrupt, "page " + std::to_string(n) + " is cut short: the file ends inside it");
    // Page 0 is left as read. A cipher takes precedence over the RC4 key, which differs for each
    // page: key 0x01020304 gives page 5 the key 0x01020301.
    if (cipher_ && n > 0) {
        cipher_->decrypt(n, dest, pageSize_);
    } else if (key_ != 0 && n > 0) {
        uint8_t key[4];
        writeU32(key, key_ ^ n);
        rc4Apply(key, dest, pageSize_);
    }
    // Entered only after decoding, so a page found in the tables is complete.
    pageOfSlot_[victim] = n;
    stampOfSlot_[victim] = ++clock_;
    slotOfPage_[n] = static_cast<int32_t>(victim);
    return dest;
}

}  // namespace morvela::jet

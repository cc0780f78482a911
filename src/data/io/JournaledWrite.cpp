// SPDX-License-Identifier: MIT
#include "data/io/JournaledWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "data/EngineError.h"
#include "data/io/Coding.h"

namespace morvela::io {

namespace {

constexpr char kMagic[8] = {'M', 'V', 'J', 'R', 'N', 'L', '1', '\n'};
constexpr char kTrailer[8] = {'M', 'V', 'J', 'E', 'N', 'D', '1', '\n'};
constexpr size_t kHeaderSize = 24;
constexpr size_t kRegionHeaderSize = 12;
constexpr size_t kTrailerSize = 12;  // CRC-32 and trailer magic

const char* kReadOnlyMessage = "文件只读,不能修改";
const char* kLockedMessage = "文件正被其他程序使用,不能修改";

FaultHook& faultHook() {
    // Test-only; nothing in the program sets it.
    static FaultHook hook;
    return hook;
}

void step(WriteStep s, const std::string& path) {
    if (const auto& hook = faultHook()) hook(s, path);
}

std::string systemError(const std::string& what, const std::string& path, int error) {
    return what + ": " + path + " (" + std::strerror(error) + ")";
}

[[noreturn]] void throwIo(const std::string& what, const std::string& path, int error) {
    throw EngineError(err::IoError, systemError(what, path, error));
}

bool readOnlyError(int error) { return error == EACCES || error == EROFS || error == EPERM; }

bool writeAll(int fd, const uint8_t* data, size_t n, uint64_t offset) {
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, data, n, static_cast<off_t>(offset));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            errno = EIO;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
        offset += static_cast<uint64_t>(w);
    }
    return true;
}

// Short at the end of the file (error 0) or where a read fails (error: its errno).
size_t readAll(int fd, uint8_t* data, size_t n, uint64_t offset, int& error) {
    error = 0;
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, data + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return done;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

std::string folderOf(const std::string& path) {
    const auto parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// A new directory entry (or its removal) is durable only once the folder is flushed.
bool syncFolder(const std::string& path) {
    const int dfd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    const bool ok = ::fsync(dfd) == 0 || errno == EINVAL;  // some file systems cannot sync folders
    ::close(dfd);
    return ok;
}

// Whole-file write lock, not waiting: another program holding any lock on the file
// means it is in use. Returns errno, or 0.
//
// A POSIX record lock belongs to the process, not to the descriptor: closing any
// descriptor of the same file, even one opened elsewhere in this program to read it,
// drops the lock at once. So nothing may open and close the file while a JournaledWrite
// holds it; the readers keep their own descriptors open, and reload only after the write.
int lockFile(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    while (::fcntl(fd, F_SETLK, &fl) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

struct OpenedFile {
    int fd = -1;
    uint64_t size = 0;
};

// Opens for writing and locks; throws the user's messages for the expected refusals.
OpenedFile openLocked(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (readOnlyError(e)) throw EngineError(err::NotUpdatable, kReadOnlyMessage);
        if (e == ENOENT) throw EngineError(err::FileNotFound, systemError("找不到文件", path, e));
        throwIo("不能打开文件", path, e);
    }
    if (const int e = lockFile(fd); e != 0) {
        ::close(fd);
        if (e == EACCES || e == EAGAIN) throw EngineError(err::Locked, kLockedMessage);
        throwIo("不能锁定文件", path, e);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        throwIo("不能读取文件信息", path, e);
    }
    return {fd, static_cast<uint64_t>(st.st_size)};
}

struct ParsedJournal {
    uint64_t originalSize = 0;
    struct Region {
        uint64_t offset;
        size_t at;  // where the bytes are in the journal
        size_t length;
    };
    std::vector<Region> regions;
};

// Checks a journal completely before anything is applied. False: torn or not ours.
bool parseJournal(const std::vector<uint8_t>& j, ParsedJournal& out) {
    if (j.size() < kHeaderSize + kTrailerSize) return false;
    if (std::memcmp(j.data(), kMagic, sizeof kMagic) != 0) return false;
    if (std::memcmp(j.data() + j.size() - 8, kTrailer, sizeof kTrailer) != 0) return false;
    const size_t body = j.size() - kTrailerSize;
    if (crc32(std::span(j.data(), body)) != readU32(j.data() + body)) return false;
    out.originalSize = readU64(j.data() + 8);
    const uint32_t n = readU32(j.data() + 16);
    size_t at = kHeaderSize;
    for (uint32_t i = 0; i < n; ++i) {
        if (body - at < kRegionHeaderSize) return false;
        const uint64_t offset = readU64(j.data() + at);
        const size_t length = readU32(j.data() + at + 8);
        at += kRegionHeaderSize;
        if (body - at < length) return false;
        if (offset > out.originalSize || length > out.originalSize - offset) return false;
        out.regions.push_back({offset, at, length});
        at += length;
    }
    return at == body;
}

// True when the first bytes of a (possibly torn) journal could be ours.
bool looksLikeOurs(const std::vector<uint8_t>& j) {
    const size_t n = std::min(j.size(), sizeof kMagic);
    return n == 0 || std::memcmp(j.data(), kMagic, n) == 0;
}

// The most a write of a file of fileSize bytes can journal: each original byte at most
// once (commit merges the regions), under a header per region, however far the write
// grew the file (appended bytes are undone by truncating, not journaled).
uint64_t largestJournal(uint64_t originalSize, uint64_t regions) {
    return kHeaderSize + kTrailerSize + originalSize + kRegionHeaderSize * std::min(regions, originalSize);
}

// Reads the journal beside a file of fileSize bytes into out; false when there is none.
// Opened without blocking (a FIFO there would hang the open for ever), read only when it
// is a regular file and no larger than a write of the file could have made it: what is
// refused is left where it is for the user to look at.
bool readJournal(const std::string& jpath, uint64_t fileSize, std::vector<uint8_t>& out) {
    const int jfd = ::open(jpath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (jfd < 0) {
        if (errno == ENOENT) return false;
        throwIo("不能读取日志文件", jpath, errno);
    }
    struct stat st {};
    if (::fstat(jfd, &st) != 0) {
        const int e = errno;
        ::close(jfd);
        throwIo("不能读取日志文件", jpath, e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(jfd);
        throw EngineError(err::CannotOpen, "文件旁边的日志文件不是普通文件,请检查后移走它: " + jpath);
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    out.assign(static_cast<size_t>(std::min<uint64_t>(size, kHeaderSize)), 0);
    int error = 0;
    out.resize(readAll(jfd, out.data(), out.size(), 0, error));
    if (error == 0 && out.size() == kHeaderSize && looksLikeOurs(out)) {
        const uint64_t original = std::min(readU64(out.data() + 8), fileSize);
        if (size > largestJournal(original, readU32(out.data() + 16))) {
            ::close(jfd);
            throw EngineError(err::Corrupt, "日志文件比这个文件的任何一次修改都大,未恢复,请检查后移走它: " + jpath);
        }
        out.resize(static_cast<size_t>(size));
        out.resize(readAll(jfd, out.data(), out.size(), 0, error));
    }
    // A journal not ours is judged by its first bytes alone, however long it is.
    ::close(jfd);
    if (error != 0) throwIo("不能读取日志文件", jpath, error);
    return true;
}

// Without the lock (the file is read-only): whether the journal is complete.
bool journalNeedsApplying(const std::string& path) {
    struct stat st {};
    const uint64_t fileSize = ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    std::vector<uint8_t> journal;
    if (!readJournal(journalPath(path), fileSize, journal)) return false;
    ParsedJournal parsed;
    return parseJournal(journal, parsed) || !looksLikeOurs(journal);
}

void removeJournal(const std::string& jpath) {
    if (::unlink(jpath.c_str()) != 0 && errno != ENOENT) throwIo("不能删除日志文件", jpath, errno);
    syncFolder(jpath);
}

// Applies (or discards) the journal of path, with fd already open for writing and locked.
bool recoverWithFd(const std::string& path, int fd) {
    const std::string jpath = journalPath(path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) throwIo("不能读取文件信息", path, errno);
    std::vector<uint8_t> journal;
    if (!readJournal(jpath, static_cast<uint64_t>(st.st_size), journal)) return false;
    ParsedJournal parsed;
    if (!parseJournal(journal, parsed)) {
        if (!looksLikeOurs(journal))
            throw EngineError(err::CannotOpen, "文件旁边的日志文件不是本程序写的,请检查后移走它: " + jpath);
        // Cut short while being written: the file was not touched yet.
        removeJournal(jpath);
        return false;
    }
    // Writes only ever grow a file, so a file shorter than the journal says is not the one it was made for.
    if (static_cast<uint64_t>(st.st_size) < parsed.originalSize)
        throw EngineError(err::Corrupt, "日志文件与数据库文件不符,未恢复: " + jpath);
    for (const auto& r : parsed.regions)
        if (!writeAll(fd, journal.data() + r.at, r.length, r.offset)) throwIo("恢复文件失败", path, errno);
    if (static_cast<uint64_t>(st.st_size) > parsed.originalSize &&
        ::ftruncate(fd, static_cast<off_t>(parsed.originalSize)) != 0)
        throwIo("恢复文件失败", path, errno);
    if (::fsync(fd) != 0) throwIo("恢复文件失败", path, errno);
    removeJournal(jpath);
    return true;
}

}  // namespace

const char* writeStepName(WriteStep s) {
    switch (s) {
        case WriteStep::JournalWritten:
            return "journal written";
        case WriteStep::JournalFlushed:
            return "journal flushed";
        case WriteStep::DataWritten:
            return "data written";
        case WriteStep::DataFlushed:
            return "data flushed";
        case WriteStep::JournalRemoved:
            return "journal removed";
    }
    return "?";
}

void setFaultHookForTesting(FaultHook hook) { faultHook() = std::move(hook); }

std::string journalPath(const std::string& path) { return path + "-journal"; }

uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (const uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

bool isWritable(const std::string& path) {
    // A file without any write permission bit is read-only even for root, whom
    // access() lets write anything.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
    return ::access(path.c_str(), W_OK) == 0;
}

void requireWritable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
        throw EngineError(err::FileNotFound, "找不到文件,它可能已被移走或删除,不能修改: " + path);
    if (!isWritable(path)) throw EngineError(err::NotUpdatable, kReadOnlyMessage);
}

bool recoverJournal(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(journalPath(path), ec)) return false;
    OpenedFile f;
    try {
        f = openLocked(path);
    } catch (const EngineError& e) {
        if (e.number() == err::FileNotFound) return false;
        if (e.number() == err::NotUpdatable && !journalNeedsApplying(path)) return false;  // torn: file untouched
        // The lock is held while a write is under way: nothing was interrupted.
        if (e.number() == err::Locked)
            throw EngineError(err::Locked, "文件正被其他程序写入,请等它写完后再打开: " + path);
        throw EngineError(err::CannotOpen, "文件有一次未完成的修改,但现在不能恢复 (" + e.message() + "): " + path);
    }
    bool restored = false;
    try {
        restored = recoverWithFd(path, f.fd);
    } catch (...) {
        ::close(f.fd);
        throw;
    }
    ::close(f.fd);
    return restored;
}

JournaledWrite::JournaledWrite(std::string path) : path_(std::move(path)) {
    const OpenedFile f = openLocked(path_);
    fd_ = f.fd;
    size_ = f.size;
    std::error_code ec;
    if (std::filesystem::exists(journalPath(path_), ec)) {
        // Another program's write was interrupted after this one opened the file: what
        // the caller read may be stale, so put the file right and refuse this change.
        try {
            recoverWithFd(path_, fd_);
        } catch (...) {
            ::close(fd_);
            throw;
        }
        ::close(fd_);
        fd_ = -1;
        throw EngineError(err::NotUpdatable, "文件刚从一次中断的修改中恢复,请重新打开后再修改: " + path_);
    }
}

void JournaledWrite::requireFile(const FileIdentity& opened) const {
    if (opened.known() && identityOf(fd_) != opened)
        throw EngineError(err::NotUpdatable, "文件打开后已被其他程序替换,请重新打开后再修改: " + path_);
}

JournaledWrite::~JournaledWrite() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
}

size_t JournaledWrite::read(uint64_t offset, std::span<uint8_t> out) const {
    int error = 0;
    return readAll(fd_, out.data(), out.size(), offset, error);
}

std::vector<uint8_t> JournaledWrite::read(uint64_t offset, size_t length) const {
    std::vector<uint8_t> out(length);
    out.resize(read(offset, std::span(out)));
    return out;
}

void JournaledWrite::write(uint64_t offset, std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    regions_.push_back(Region{offset, std::vector<uint8_t>(bytes.begin(), bytes.end())});
}

void JournaledWrite::writeJournal(const std::vector<uint8_t>& journal) {
    const std::string jpath = journalPath(path_);
    const int jfd = ::open(jpath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (jfd < 0) {
        const int e = errno;
        if (readOnlyError(e)) throw EngineError(err::NotUpdatable, "文件所在的文件夹不能写入,不能修改: " + path_);
        throwIo("不能建立日志文件", jpath, e);
    }
    if (!writeAll(jfd, journal.data(), journal.size(), 0)) {
        const int e = errno;
        ::close(jfd);
        ::unlink(jpath.c_str());
        throwIo("写入日志文件失败", jpath, e);
    }
    step(WriteStep::JournalWritten, path_);
    if (::fsync(jfd) != 0 || !syncFolder(jpath)) {
        const int e = errno;
        ::close(jfd);
        ::unlink(jpath.c_str());
        throwIo("写入日志文件失败", jpath, e);
    }
    ::close(jfd);
    step(WriteStep::JournalFlushed, path_);
}

void JournaledWrite::rollBack() {
    try {
        recoverWithFd(path_, fd_);
    } catch (const EngineError&) {
        // The journal stays beside the file; the next open puts the bytes back.
    }
}

void JournaledWrite::commit() {
    if (committed_) return;
    committed_ = true;
    if (regions_.empty()) return;

    // The original bytes of the staged regions that lie inside the file as it is now, each
    // byte once however many writes cover it (so no journal is larger than the file);
    // bytes beyond the end are undone by truncating back to the original size.
    std::vector<std::pair<uint64_t, uint64_t>> spans;  // [begin, end)
    for (const auto& r : regions_)
        if (r.offset < size_) spans.emplace_back(r.offset, std::min<uint64_t>(r.offset + r.bytes.size(), size_));
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& s : spans) {
        if (!merged.empty() && s.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, s.second);
        else
            merged.push_back(s);
    }
    std::vector<uint8_t> journal(kMagic, kMagic + sizeof kMagic);
    appendU64(journal, size_);
    appendU32(journal, 0);  // count, set below
    appendU32(journal, 0);
    uint32_t count = 0;
    constexpr uint64_t kLargestRegion = 1u << 30;  // a region's length is a u32
    for (auto [offset, end] : merged) {
        for (; offset < end; ++count) {
            const auto length = static_cast<size_t>(std::min(end - offset, kLargestRegion));
            appendU64(journal, offset);
            appendU32(journal, static_cast<uint32_t>(length));
            const size_t at = journal.size();
            journal.resize(at + length);
            int error = 0;
            if (readAll(fd_, journal.data() + at, length, offset, error) != length)
                throwIo("读取文件失败", path_, error != 0 ? error : EIO);  // 0: the file ends sooner than it did
            offset += length;
        }
    }
    writeU32(journal.data() + 16, count);
    appendU32(journal, crc32(journal));
    journal.insert(journal.end(), kTrailer, kTrailer + sizeof kTrailer);

    writeJournal(journal);

    for (const auto& r : regions_) {
        if (!writeAll(fd_, r.bytes.data(), r.bytes.size(), r.offset)) {
            const int e = errno;
            rollBack();
            throwIo("写入文件失败", path_, e);
        }
    }
    step(WriteStep::DataWritten, path_);
    if (::fsync(fd_) != 0) {
        const int e = errno;
        rollBack();
        throwIo("写入文件失败", path_, e);
    }
    step(WriteStep::DataFlushed, path_);
    removeJournal(journalPath(path_));
    step(WriteStep::JournalRemoved, path_);
}

}  // namespace morvela::io

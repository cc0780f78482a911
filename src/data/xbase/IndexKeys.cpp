// SPDX-License-Identifier: MIT
#include "data/xbase/IndexKeys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "data/io/Coding.h"
#include "data/xbase/XbaseTable.h"

namespace morvela::xbase {

namespace {

constexpr uint64_t kNodeSize = 512;
constexpr uint64_t kCompactHeaderSize = 1024;
constexpr uint64_t kExpressionPool = 512;  // a compact tag header's expressions begin here
constexpr uint16_t kLeafNode = 0x02;
constexpr size_t kIdxOptions = 14;
constexpr uint8_t kCompactIndex = 0x20;
constexpr size_t kLeafEntries = 24;
constexpr size_t kInteriorEntries = 12;
constexpr size_t kMostNodes = 4096;  // a tag-name tree of a few thousand tags at most
// Each tag costs a header read (and its bytes kept): a leaf that lists the same header
// again and again must not make a few kilobytes of file cost gigabytes.
constexpr size_t kMostTags = 4096;
constexpr uint64_t kMdxTagTable = 544;
constexpr size_t kMdxMostTags = 48;
constexpr uint64_t kMdxPage = 512;

// Opened without waiting and read only when it is a regular file: a pipe under an index's
// name would block the open until a writer came.
class IndexFile {
public:
    explicit IndexFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {
        struct stat st {};
        if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd_);
            fd_ = -1;
        }
        if (fd_ >= 0) size_ = static_cast<uint64_t>(st.st_size);
    }
    ~IndexFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    IndexFile(const IndexFile&) = delete;
    IndexFile& operator=(const IndexFile&) = delete;
    bool open() const { return fd_ >= 0; }
    uint64_t size() const { return size_; }
    // n bytes at offset, or nothing when they are not all in the file.
    std::optional<std::string> read(uint64_t offset, uint64_t n) {
        if (offset > size_ || n > size_ - offset) return std::nullopt;
        std::string out(static_cast<size_t>(n), '\0');
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t r = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return std::nullopt;
            done += static_cast<size_t>(r);
        }
        return out;
    }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The offsets of the tag headers of a .cdx: the record numbers in the leaves of the
// tag-name tree that its header at 0 roots.
std::optional<std::vector<uint64_t>> cdxTagHeaders(IndexFile& f) {
    const auto header = f.read(0, kNodeSize);
    if (!header) return std::nullopt;
    const size_t keyLength = readU16(bytesOf(*header) + 12);
    std::vector<uint64_t> tags;
    std::vector<uint64_t> nodes{readU32(bytesOf(*header))};
    std::set<uint64_t> seen;
    while (!nodes.empty()) {
        const uint64_t at = nodes.back();
        nodes.pop_back();
        if (!seen.insert(at).second || seen.size() > kMostNodes) return std::nullopt;
        const auto node = f.read(at, kNodeSize);
        if (!node) return std::nullopt;
        const uint8_t* p = bytesOf(*node);
        const size_t keys = readU16(p + 2);
        if (readU16(p) & kLeafNode) {
            const uint32_t recordMask = readU32(p + 14);
            const size_t entrySize = p[23];
            if (entrySize == 0 || entrySize > 8 || kLeafEntries + keys * entrySize > kNodeSize) return std::nullopt;
            if (keys > kMostTags - tags.size()) return std::nullopt;
            for (size_t i = 0; i < keys; ++i) {
                uint64_t entry = 0;
                for (size_t b = entrySize; b-- > 0;) entry = entry << 8 | p[kLeafEntries + i * entrySize + b];
                tags.push_back(entry & recordMask);
            }
        } else {
            if (keyLength == 0 || kInteriorEntries + keys * (keyLength + 8) > kNodeSize) return std::nullopt;
            for (size_t i = 0; i < keys; ++i)
                nodes.push_back(readU32BE(p + kInteriorEntries + i * (keyLength + 8) + keyLength + 4));
        }
    }
    return tags;
}

std::optional<std::string> cdxExpressions(IndexFile& f) {
    const auto tags = cdxTagHeaders(f);
    if (!tags) return std::nullopt;
    std::string out;
    for (const uint64_t tag : *tags) {
        const auto pool = f.read(tag + kExpressionPool, kCompactHeaderSize - kExpressionPool);
        if (!pool) return std::nullopt;
        out += *pool;
    }
    return out;
}

std::optional<std::string> mdxExpressions(IndexFile& f) {
    const auto header = f.read(0, kMdxTagTable);
    if (!header) return std::nullopt;
    const size_t entrySize = static_cast<uint8_t>((*header)[26]);
    const size_t tags = readU16(bytesOf(*header) + 28);
    if (entrySize < 4 || tags > kMdxMostTags) return std::nullopt;
    const auto table = f.read(kMdxTagTable, tags * entrySize);
    if (!table) return std::nullopt;
    std::string out = *table;  // the tag names, often the fields' own
    for (size_t i = 0; i < tags; ++i) {
        const auto tagHeader = f.read(uint64_t{readU32(bytesOf(*table) + i * entrySize)} * kMdxPage, kMdxPage);
        if (!tagHeader) return std::nullopt;
        out += *tagHeader;
    }
    return out;
}

}  // namespace

std::optional<std::string> indexHeaderBytes(const std::filesystem::path& file) {
    IndexFile f(file);
    if (!f.open()) return std::nullopt;
    const std::string ext = lowerAscii(file.extension().string());
    if (ext == ".cdx") return cdxExpressions(f);
    if (ext == ".mdx") return mdxExpressions(f);
    // One tag, its header at the start: 1024 bytes for a compact .idx, else 512.
    if (ext == ".idx") {
        const auto head = f.read(0, std::min(f.size(), kNodeSize));
        if (!head || head->size() <= kIdxOptions || !(static_cast<uint8_t>((*head)[kIdxOptions]) & kCompactIndex))
            return head;
        return f.read(0, std::min(f.size(), kCompactHeaderSize));
    }
    if (ext == ".ndx") return f.read(0, std::min(f.size(), kNodeSize));
    return std::nullopt;
}

}  // namespace morvela::xbase

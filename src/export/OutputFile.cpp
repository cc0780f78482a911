// The output file: bytes collect in one block buffer and go to the system kBlockSize
// at a time, so a million-record document costs a few hundred write calls. Escaping
// and encoding are one pass over the text through a table of all 65,536 code units,
// taken once from the engine's 936 encoder.
#include "export/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "data/text/CodePage.h"
#include "export/ReplaceFile.h"

namespace morvela::exporting {

namespace {

// Room beyond a block, so that a whole chunk of text fits after the block is full.
constexpr size_t kSlack = 256 * 1024;
constexpr size_t kChunkUnits = kSlack / OutputFile::kMaxBytesPerUnit;

[[noreturn]] void throwSystem(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// The entity of an ASCII character that markup gives a meaning, or nullptr.
constexpr const char* entityOf(char16_t c) {
    switch (c) {
        case u'&':
            return "&amp;";
        case u'<':
            return "&lt;";
        case u'>':
            return "&gt;";
        case u'"':
            return "&quot;";
        case u'\'':
            return "&#39;";
        default:
            return nullptr;
    }
}

// The ASCII characters that escaping replaces.
constexpr std::array<bool, 128> kMarkup = [] {
    std::array<bool, 128> m{};
    for (const char c : {'&', '<', '>', '"', '\''}) m[static_cast<size_t>(c)] = true;
    return m;
}();

// 936 bytes of every code unit: 0 when 936 has no such character, 0x100 | byte for a
// single byte, else the two bytes (a lead byte is at least 0x81, so no clash).
class EncodeTable final {
public:
    EncodeTable() {
        std::string bytes;
        for (uint32_t c = 0x80; c <= 0xFFFF; ++c) {
            bytes.clear();
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            if (!text::Cp936Encoder::encode(static_cast<char16_t>(c), bytes)) continue;
            const auto b0 = static_cast<uint8_t>(bytes[0]);
            codes_[c] = bytes.size() == 1 ? static_cast<uint16_t>(0x100 | b0)
                                          : static_cast<uint16_t>(b0 << 8 | static_cast<uint8_t>(bytes[1]));
        }
    }
    const uint16_t* data() const { return codes_.data(); }

private:
    std::array<uint16_t, 65536> codes_{};
};

const EncodeTable& encodeTable() {
    static const EncodeTable table;
    return table;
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

void OutputFile::writeLine(std::u16string_view line) {
    append(line);
    endLine();
}

void OutputFile::append(std::u16string_view text) { encodeRun(text, false); }

void OutputFile::appendEscaped(std::u16string_view text) { encodeRun(text, true); }

void OutputFile::appendAscii(std::string_view ascii) {
    while (!ascii.empty()) {
        const size_t n = std::min(ascii.size(), kSlack);
        std::memcpy(reserve(n), ascii.data(), n);
        used_ += n;
        ascii.remove_prefix(n);
    }
    maybeFlush();
}

void OutputFile::endLine() {
    char* d = reserve(2);
    d[0] = '\r';
    d[1] = '\n';
    used_ += 2;
    maybeFlush();
}

char* OutputFile::encodeInto(std::u16string_view text, bool escape, char* d) {
    const uint16_t* const table = encodeTable().data();
    const char16_t* const src = text.data();
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        // Four plain ASCII units at a time: the common case of markup-free text.
        if (i + 4 <= n) {
            uint64_t four;
            std::memcpy(&four, src + i, sizeof four);
            if ((four & 0xFF80FF80FF80FF80ull) == 0 &&
                !(escape && (kMarkup[src[i]] | kMarkup[src[i + 1]] | kMarkup[src[i + 2]] | kMarkup[src[i + 3]]))) {
                d[0] = static_cast<char>(src[i]);
                d[1] = static_cast<char>(src[i + 1]);
                d[2] = static_cast<char>(src[i + 2]);
                d[3] = static_cast<char>(src[i + 3]);
                d += 4;
                i += 4;
                continue;
            }
        }
        const char16_t c = src[i++];
        if (c < 0x80) {
            const char* entity = escape && kMarkup[c] ? entityOf(c) : nullptr;
            if (entity == nullptr) {
                *d++ = static_cast<char>(c);
            } else {
                const size_t len = std::strlen(entity);
                std::memcpy(d, entity, len);
                d += len;
            }
            continue;
        }
        if (const uint16_t code = table[c]; code != 0) {
            if (code >= 0x8000) *d++ = static_cast<char>(code >> 8);
            *d++ = static_cast<char>(code & 0xFF);
            continue;
        }
        // Not in 936: a numeric character reference of the scalar value; a lone
        // surrogate stands for no character and becomes U+FFFD.
        char32_t scalar = 0xFFFD;
        if (c >= 0xD800 && c <= 0xDBFF && i < n && src[i] >= 0xDC00 && src[i] <= 0xDFFF) {
            scalar = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (src[i] - 0xDC00);
            ++i;
        } else if (c < 0xD800 || c > 0xDFFF) {
            scalar = c;
        }
        d = text::writeCharacterReference(d, scalar);
    }
    return d;
}

void OutputFile::encodeRun(std::u16string_view text, bool escape) {
    while (!text.empty()) {
        size_t n = std::min(text.size(), kChunkUnits);
        // Never split a surrogate pair between chunks.
        if (n < text.size() && n > 1 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
        char* const start = reserve(n * kMaxBytesPerUnit);
        used_ += static_cast<size_t>(encodeInto(text.substr(0, n), escape, start) - start);
        text.remove_prefix(n);
        maybeFlush();
    }
}

void OutputFile::appendBytes(std::string_view bytes) {
    if (bytes.size() >= kBlockSize) {  // a large block goes straight to the system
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

// The output file: bytes collect in one buffer and go to the system in blocks of
// kBlockSize, so a million-record document costs a few hundred write calls.
#include "export/OutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "data/text/CodePage.h"

namespace morvela::exporting {

namespace {

[[noreturn]] void throwSystem(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// The entity of an ASCII character that markup gives a meaning, or nullptr.
constexpr const char* entityOf(char16_t c) {
    switch (c) {
        case u'&': return "&amp;";
        case u'<': return "&lt;";
        case u'>': return "&gt;";
        case u'"': return "&quot;";
        case u'\'': return "&#39;";
        default: return nullptr;
    }
}

constexpr bool isPlainAscii(char16_t c) { return c < 0x80 && entityOf(c) == nullptr; }

// Appends a run of plain ASCII code units as bytes.
void appendNarrow(std::u16string_view run, std::string& out) {
    const size_t at = out.size();
    out.resize(at + run.size());
    char* p = out.data() + at;
    for (const char16_t c : run) *p++ = static_cast<char>(c);
}

// Encodes text into 936 bytes; ASCII runs are copied, the rest goes to the encoder
// as whole runs so that a surrogate pair is never split.
void encodeInto(std::u16string_view text, std::string& out) {
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        if (text[i] < 0x80) {
            while (j < text.size() && text[j] < 0x80) ++j;
            appendNarrow(text.substr(i, j - i), out);
        } else {
            while (j < text.size() && text[j] >= 0x80) ++j;
            text::Cp936Encoder::encodeWithReferences(text.substr(i, j - i), out);
        }
        i = j;
    }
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
    buffer_.clear();
    buffer_.reserve(kBlockSize + (kBlockSize >> 2));
}

void OutputFile::writeLine(std::u16string_view line) {
    append(line);
    endLine();
}

void OutputFile::append(std::u16string_view text) {
    encodeInto(text, buffer_);
    maybeFlush();
}

void OutputFile::appendAscii(std::string_view ascii) { buffer_ += ascii; }

void OutputFile::appendEscaped(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        const char16_t c = text[i];
        if (isPlainAscii(c)) {
            while (j < text.size() && isPlainAscii(text[j])) ++j;
            appendNarrow(text.substr(i, j - i), buffer_);
        } else if (c < 0x80) {
            buffer_ += entityOf(c);
            j = i + 1;
        } else {
            while (j < text.size() && text[j] >= 0x80) ++j;
            text::Cp936Encoder::encodeWithReferences(text.substr(i, j - i), buffer_);
        }
        i = j;
    }
    maybeFlush();
}

void OutputFile::endLine() {
    buffer_ += "\r\n";
    maybeFlush();
}

void OutputFile::flush() {
    if (fd_ < 0) {
        buffer_.clear();
        return;
    }
    const char* p = buffer_.data();
    size_t left = buffer_.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            buffer_.clear();  // a failed block is not tried again by close()
            throwSystem(error, path_);
        }
        p += n;
        left -= static_cast<size_t>(n);
        flushed_ += n;
    }
    buffer_.clear();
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
    buffer_.clear();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!discarded_ && !path_.empty()) ::unlink(path_.c_str());
    discarded_ = true;
}

}  // namespace morvela::exporting

// SPDX-License-Identifier: MIT
#include "data/Attachment.h"

#include <zlib.h>

#include <climits>
#include <cstring>

#include "data/EngineError.h"
#include "data/io/Coding.h"
#include "data/io/SharedLibrary.h"

namespace morvela {

namespace {

// zlib, loaded the first time an attachment is read.
struct Zlib {
    io::SharedLibrary library{MORVELA_ZLIB_SONAME};
    MORVELA_LIBRARY_MEMBER(library, inflateInit_)
    MORVELA_LIBRARY_MEMBER(library, inflate)
    MORVELA_LIBRARY_MEMBER(library, inflateEnd)
};

const Zlib& zlib() { return io::loadedOnce<Zlib>(); }

// Size of the two u32 fields in front of the stream, the storage flag at 0 and the decoded length
// at 4.
constexpr size_t kPrefix = 8;
// Deflate expands at most about 1032:1; a larger claim is damage, not a file.
constexpr uint64_t kMaxRatio = 1032;

// Each UTF-16 unit outside ASCII becomes one '?', so the message stays plain ASCII. It always
// throws, and the callers count on that: nothing after a call to it runs.
[[noreturn]] void damaged(const std::u16string& name, const std::string& what) {
    std::string n;
    for (const char16_t c : name) n += c < 0x80 ? static_cast<char>(c) : '?';
    throw EngineError(err::Corrupt, "the attachment '" + n + "' is damaged: " + what);
}

// The caller must have checked that the stored value holds at least kPrefix bytes, or the
// subtraction below would wrap.
Bytes inflated(const AttachedFile& f, uint32_t length) {
    const uint8_t* in = f.stored.data() + kPrefix;
    const size_t inLength = f.stored.size() - kPrefix;
    // Checked before the buffer is allocated, so that a few damaged bytes cannot ask for
    // gigabytes: 10 stream bytes may claim at most 1032 * 10 + 64 = 10384. The second test keeps
    // the cast to zlib's uInt from cutting the length.
    if (length > kMaxRatio * inLength + 64 || inLength > UINT_MAX) damaged(f.name, "its length is out of bounds");
    Bytes out(length);
    z_stream z{};
    // inflateInit is a macro over inflateInit_, which checks the header against the library.
    if (zlib().inflateInit_(&z, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK)
        throw EngineError(err::IoError, "zlib could not start");
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(inLength);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // One call is enough, since the whole input and the whole output buffer are given at once.
    const int r = zlib().inflate(&z, Z_FINISH);
    const size_t produced = out.size() - z.avail_out;
    // Released before the result is judged, because damaged() throws and would skip it.
    zlib().inflateEnd(&z);
    if (r != Z_STREAM_END || produced != length)
        damaged(f.name, r == Z_STREAM_END || r == Z_BUF_ERROR ? "its length does not match its contents"
                                                              : "its compressed stream is not valid");
    return out;
}

}  // namespace

Bytes attachmentFileBytes(const AttachedFile& f) {
    if (f.stored.empty()) return {};
    if (f.stored.size() < kPrefix) damaged(f.name, "it is cut short");
    const uint32_t flag = readU32(f.stored.data());
    const uint32_t length = readU32(f.stored.data() + 4);
    Bytes decoded;
    if (flag == 1) {
        decoded = inflated(f, length);
    } else if (flag == 0) {
        // Only a claim beyond the stored bytes is refused; bytes after the claimed length are
        // ignored.
        if (length > f.stored.size() - kPrefix) damaged(f.name, "it is cut short");
        decoded.assign(f.stored.begin() + kPrefix, f.stored.begin() + static_cast<std::ptrdiff_t>(kPrefix + length));
    } else {
        damaged(f.name, "its storage flag is " + std::to_string(flag));
    }
    if (decoded.size() < 12) damaged(f.name, "its header is cut short");
    const uint32_t header = readU32(decoded.data());
    // The header length counts its own three u32 fields, so 12 is the least. With the extension
    // "txt" it is 12 + 4 * 2 = 20, and the file starts at byte 20. A header as long as the stream
    // means an empty file.
    if (header < 12 || header > decoded.size()) damaged(f.name, "its header claims " + std::to_string(header) + " bytes");
    decoded.erase(decoded.begin(), decoded.begin() + header);
    return decoded;
}

}  // namespace morvela

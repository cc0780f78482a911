// SPDX-License-Identifier: MIT
#include "data/jet/JetHeader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "data/EngineError.h"
#include "data/jet/PageFile.h"
#include "data/jet/Rc4.h"

namespace morvela::jet {

namespace {

constexpr uint8_t kHeaderKey[4] = {0xC7, 0xDA, 0x39, 0x6B};
constexpr uint8_t kMagic[4] = {0x00, 0x01, 0x00, 0x00};
constexpr uint8_t kLastKnownVersion = 0x06;
constexpr size_t kSignatureLength = 20;

// The start of every Jet and ACE file: 00 01 00 00, then the format's name.
bool hasSignature(const uint8_t* page) {
    return std::memcmp(page, kMagic, 4) == 0 &&
           (std::memcmp(page + 4, "Standard Jet DB", 16) == 0 || std::memcmp(page + 4, "Standard ACE DB", 16) == 0);
}

}  // namespace

int storedCodePage(const uint8_t* page0, const JetFormat& f) {
    uint8_t region[0x100 - header::EncodedStart];
    const size_t n = std::min(sizeof region, f.headerEncodedLength);
    std::memcpy(region, page0 + header::EncodedStart, n);
    rc4Apply(kHeaderKey, region, n);
    return readU16(region + (header::CodePage - header::EncodedStart));
}

JetHeader readHeader(PageFile& file) {
    // Enough for either version's header region; the page size follows from the version.
    uint8_t page[0x100] = {};
    const size_t got = file.readAt(0, sizeof page, page);
    if (got < 0x20 || !hasSignature(page))
        throw EngineError(err::UnrecognizedFormat,
                          "Unrecognized database format '" + file.path() + "': not an Access database.");

    JetHeader h;
    h.versionByte = page[header::Version];
    if (h.versionByte > kLastKnownVersion)
        throw EngineError(err::UnrecognizedFormat, "Unrecognized database format '" + file.path() +
                                                       "': unknown version " + hexByte(h.versionByte) + ".");
    h.ace = h.versionByte >= 2;
    h.format = h.versionByte == 0 ? &kJet3Format : &kJet4Format;
    const JetFormat& f = *h.format;
    if (file.fileSize() < 3ull * f.pageSize)
        throw EngineError(err::Corrupt, "the file is cut short: " + std::to_string(file.fileSize()) +
                                            " bytes cannot hold the header and the catalogue");
    if (got < header::EncodedStart + f.headerEncodedLength)
        throw EngineError(err::Corrupt, "the header page is cut short");

    rc4Apply(kHeaderKey, page + header::EncodedStart, f.headerEncodedLength);
    h.codePage = readU16(page + header::CodePage);
    h.databaseKey = readU32(page + header::DatabaseKey);
    const uint8_t* pw = page + header::Password;
    if (f.jet3()) {
        h.sortOrder = readU16(page + header::Jet3SortOrder);
        for (size_t i = 0; i < f.passwordLength && pw[i] != 0; ++i) h.jet3Password += static_cast<char>(pw[i]);
    } else {
        h.sortOrder = readU16(page + header::Jet4SortOrder);
        h.creationDate = readDouble(page + header::CreationDate);
        // The password is also masked with the creation date's whole days, as 4 bytes.
        uint8_t mask[4] = {};
        if (std::isfinite(h.creationDate) && std::fabs(h.creationDate) < 2147483648.0) {
            const auto d = static_cast<uint32_t>(static_cast<int32_t>(h.creationDate));
            writeU32(mask, d);
        }
        // ACE files keep no password here (theirs is Office encryption of the pages).
        if (!h.ace) {
            for (size_t i = 0; i + 1 < f.passwordLength; i += 2) {
                const auto unit = static_cast<char16_t>((pw[i] ^ mask[i % 4]) | ((pw[i + 1] ^ mask[(i + 1) % 4]) << 8));
                if (unit == 0) break;
                h.jet4Password += unit;
            }
        }
    }
    std::memset(page, 0, sizeof page);
    return h;
}

}  // namespace morvela::jet

namespace morvela {

bool looksLikeAccessFile(const std::string& path) {
    // Only a regular file is read, and without waiting: a pipe chosen by name gives nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    uint8_t head[jet::kSignatureLength] = {};
    const bool complete = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                          ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
    ::close(fd);
    return complete && jet::hasSignature(head);
}

}  // namespace morvela

// SPDX-License-Identifier: MIT
// Builds small .dbf and memo files byte by byte for reader tests, in a scratch
// folder that is removed with the builder.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace morvela::testing {

// Turns a short description of a table into the exact bytes of a file, and puts such bytes on disk
// for a reader to open. DbfSpec::bytes lays out header, field descriptors, records and tail;
// fptFile does the same for memos and reports their block numbers, so it runs before any records
// that refer to them are written. ScratchFolder owns the directory that holds the results.
struct DbfFieldSpec {
    std::string name;
    char type;
    uint8_t length;
    uint8_t decimals = 0;
    uint8_t flags = 0;
};

struct DbfSpec {
    uint8_t version = 0x03;
    uint8_t languageDriver = 0x7A;
    std::vector<DbfFieldSpec> fields;
    std::vector<std::string> records;  // each with its deletion flag first
    // Any negative value means no override, so 0 can be claimed for a table that has records.
    int64_t countOverride = -1;        // header count when not the number of records
    int headerPadding = 0;             // bytes between 0x0D and the first record
    // Changes only the length stated in the header; the records are written as given.
    int recordLengthOverride = -1;
    std::string tail = "\x1A";

    std::string bytes() const {
        // Starts at 1 for the deletion flag: fields of 10 and 5 bytes give 16.
        uint32_t recordLength = 1;
        for (const auto& f : fields) recordLength += f.length;
        if (recordLengthOverride >= 0) recordLength = static_cast<uint32_t>(recordLengthOverride);
        // Two fields without padding give 32 + 64 + 1 = 97, the offset of the first record.
        const uint32_t headerLength = static_cast<uint32_t>(32 + 32 * fields.size() + 1 + headerPadding);
        const auto count = static_cast<uint32_t>(countOverride >= 0 ? countOverride : records.size());
        std::string h(32, '\0');
        h[0] = static_cast<char>(version);
        h[1] = 124, h[2] = 6, h[3] = 15;
        // Low byte first: 300 is stored as 2C 01 00 00.
        for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>(count >> (8 * i));
        h[8] = static_cast<char>(headerLength), h[9] = static_cast<char>(headerLength >> 8);
        h[10] = static_cast<char>(recordLength), h[11] = static_cast<char>(recordLength >> 8);
        h[29] = static_cast<char>(languageDriver);
        for (const auto& f : fields) {
            std::string d(32, '\0');
            // Replaces as many bytes as it inserts, so the descriptor stays 32 bytes long and byte
            // 10 stays zero after a full-length name.
            d.replace(0, std::min<size_t>(f.name.size(), 10), f.name.substr(0, 10));
            d[11] = f.type;
            d[16] = static_cast<char>(f.length);
            d[17] = static_cast<char>(f.decimals);
            d[18] = static_cast<char>(f.flags);
            h += d;
        }
        h += '\x0D';
        h += std::string(static_cast<size_t>(headerPadding), '\0');
        for (const auto& r : records) h += r;
        return h + tail;
    }
};

// FoxPro memo file: 512-byte header, big-endian block size; blocks of type 1.
inline std::string fptFile(uint16_t blockSize, const std::vector<std::string>& memos, std::vector<uint32_t>& blocks) {
    std::string f(512, '\0');
    f[6] = static_cast<char>(blockSize >> 8), f[7] = static_cast<char>(blockSize);
    for (const auto& m : memos) {
        while (f.size() % blockSize) f += '\0';
        // With blocks of 64 the first memo is block 512 / 64 = 8. If it holds 5 bytes it ends at
        // 525, and padding moves the next to 576, block 9. The block size must not be 0.
        blocks.push_back(static_cast<uint32_t>(f.size() / blockSize));
        const auto n = static_cast<uint32_t>(m.size());
        // The explicit length keeps the zero bytes, at which a plain literal would end.
        f += std::string("\0\0\0\x01", 4);
        for (int i = 3; i >= 0; --i) f += static_cast<char>(n >> (8 * i));
        f += m;
    }
    return f;
}

class ScratchFolder {
public:
    ScratchFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "morvela-xbase-XXXXXX").string();
        // mkdtemp writes the unique name over the X's, so it needs a modifiable buffer.
        path_ = mkdtemp(tmpl.data());
    }
    ~ScratchFolder() {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the same folder a second time, while the other may still use it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string folder() const { return path_.string() + "/"; }
    void write(const std::string& name, const std::string& bytes) const {
        // The temporary stream closes at the end of the statement, so a reader can open the file
        // at once.
        std::ofstream(path_ / name, std::ios::binary) << bytes;
    }

private:
    std::filesystem::path path_;
};

}  // namespace morvela::testing

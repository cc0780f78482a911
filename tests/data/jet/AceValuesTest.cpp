// SPDX-License-Identifier: MIT
// The byte forms behind ACE's new column kinds, built by hand: attachments' FileData
// (stored and deflated, and damaged), and the property blob that gives a calculated
// column's ResultType (whole and cut at every length).
#include <gtest/gtest.h>
#include <zlib.h>

#include "data/Attachment.h"
#include "data/EngineError.h"
#include "data/io/Coding.h"
#include "data/jet/AceColumns.h"

namespace morvela {
namespace {

// The decoded stream: header (length, 1, extension units with NUL, "txt"), then the file.
Bytes decodedStream(const std::string& contents) {
    Bytes s;
    // The length counts the whole header, itself included: three 4-byte numbers make 12, and "txt"
    // with its NUL is four 2-byte units, 8 more. The file's own bytes therefore start at offset
    // 20.
    appendU32(s, 20);
    appendU32(s, 1);
    appendU32(s, 4);
    for (const char c : std::string("txt")) appendU16(s, static_cast<uint16_t>(c));
    appendU16(s, 0);
    s.insert(s.end(), contents.begin(), contents.end());
    return s;
}

// Puts the 8-byte prefix, flag then length, before the stream. The length is that of the decoded
// stream, even when the bytes that follow are deflated, and it is a separate argument so that a
// case can state a false one.
AttachedFile fileData(uint32_t flag, uint32_t length, const Bytes& stream) {
    AttachedFile f;
    f.name = u"a.txt";
    appendU32(f.stored, flag);
    appendU32(f.stored, length);
    f.stored.insert(f.stored.end(), stream.begin(), stream.end());
    return f;
}

Bytes deflated(const Bytes& in) {
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    Bytes out(n);
    // compress takes the buffer's capacity in n and leaves the real size there, so the resize
    // below drops the unused tail.
    EXPECT_EQ(compress(out.data(), &n, in.data(), static_cast<uLong>(in.size())), Z_OK);
    out.resize(n);
    return out;
}

TEST(AceValues, AttachmentBytesStoredDeflatedAndDamaged) {
    const std::string text = "Attachment 1";
    const Bytes stream = decodedStream(text);
    const Bytes packed = deflated(stream);
    const Bytes expected(text.begin(), text.end());
    EXPECT_EQ(attachmentFileBytes(fileData(0, static_cast<uint32_t>(stream.size()), stream)), expected);
    EXPECT_EQ(attachmentFileBytes(fileData(1, static_cast<uint32_t>(stream.size()), packed)), expected);
    // No stored bytes at all means an empty file and not an error, unlike the three-byte prefix
    // among the cases below.
    EXPECT_TRUE(attachmentFileBytes(AttachedFile{}).empty());

    Bytes badStream = packed;
    // Index 3 lies past the two-byte zlib header, so the damage falls in the compressed data
    // itself.
    badStream[3] ^= 0xFF;
    Bytes badHeader = stream;
    // Only the inner header lies here: it claims 4096 bytes in a 32-byte stream, while the prefix
    // still gives the true length.
    writeU32(badHeader.data(), 4096);
    const struct {
        const char* what;
        AttachedFile file;
        const char* message;
    } cases[] = {
        {"cut inside the prefix", [] { AttachedFile f; f.stored = {1, 0, 0}; return f; }(), "cut short"},
        {"unknown storage flag", fileData(7, 32, stream), "storage flag is 7"},
        {"stored, longer than it is", fileData(0, 4096, stream), "cut short"},
        {"deflated, a length out of all proportion", fileData(1, 0xFFFFFFF0u, packed), "out of bounds"},
        {"deflated, shorter than its length", fileData(1, static_cast<uint32_t>(stream.size() + 5), packed),
         "does not match"},
        {"deflated, a damaged stream", fileData(1, static_cast<uint32_t>(stream.size()), badStream), "not valid"},
        {"a header past the end", fileData(0, static_cast<uint32_t>(badHeader.size()), badHeader), "header claims"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            attachmentFileBytes(c.file);
            ADD_FAILURE() << "no error";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.number(), err::Corrupt);
            // The cases share one error number, so the message fragment is what shows which check
            // refused the data.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

void appendName(Bytes& b, std::u16string_view s) {
    // The prefix counts bytes, not characters, and no NUL follows: "ResultType" is written as 20
    // and then ten units.
    appendU16(b, static_cast<uint16_t>(2 * s.size()));
    for (const char16_t c : s) appendU16(b, c);
}

// "MR2", the names, and one block for column C holding Expression and ResultType = 5.
Bytes propertyBlob() {
    Bytes names;
    appendName(names, u"Expression");
    appendName(names, u"ResultType");
    Bytes column;
    // The size covers itself (4), the name's length prefix (2) and the single unit of "C" (2).
    appendU32(column, 4 + 2 + 2);
    appendName(column, u"C");
    const auto property = [&column](uint16_t nameIndex, uint8_t type, const Bytes& data) {
        // The 8 is the entry's fixed part: size 2, the zero and type bytes 2, name index 2, data
        // length 2. ResultType with its one data byte thus takes 9.
        appendU16(column, static_cast<uint16_t>(8 + data.size()));
        column.push_back(0);
        column.push_back(type);
        appendU16(column, nameIndex);
        appendU16(column, static_cast<uint16_t>(data.size()));
        column.insert(column.end(), data.begin(), data.end());
    };
    // Indexes follow the order in names, so 0 is Expression and 1 is ResultType. Putting
    // Expression first makes the reader step over a 14-byte entry to reach the one it wants.
    property(0, 10, {'[', 0, 'A', 0, ']', 0});
    property(1, 2, {5});
    Bytes blob = {'M', 'R', '2', 0};
    // A block's size includes its own 4 bytes and the 2-byte number after it: the names take 22
    // bytes each, giving 6 + 44 = 50.
    appendU32(blob, static_cast<uint32_t>(6 + names.size()));
    appendU16(blob, 0x80);
    blob.insert(blob.end(), names.begin(), names.end());
    appendU32(blob, static_cast<uint32_t>(6 + column.size()));
    appendU16(blob, 0x00);
    blob.insert(blob.end(), column.begin(), column.end());
    return blob;
}

TEST(AceValues, ResultTypeFromThePropertyBlob) {
    const Bytes blob = propertyBlob();
    const auto types = jet::calculatedResultTypes(jet::readPropertyBlob(blob));
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types.at(u"C"), 5);
    // Cut anywhere, or with its lengths swollen, it gives nothing.
    for (size_t n = 0; n < blob.size(); ++n) {
        // ResultType's value is the blob's last byte, so even the longest cut, one byte short,
        // loses it. A throw would fail the test too: damage must yield an empty map.
        const auto cut = jet::calculatedResultTypes(jet::readPropertyBlob(std::span<const uint8_t>(blob.data(), n)));
        EXPECT_TRUE(cut.empty()) << n;
    }
    Bytes swollen = blob;
    // Offset 4, just after the signature, holds the size of the names block. This value would wrap
    // a 32-bit sum of offset and size back to a small number.
    writeU32(swollen.data() + 4, 0xFFFFFFFF);
    EXPECT_TRUE(jet::calculatedResultTypes(jet::readPropertyBlob(swollen)).empty());
}

}  // namespace
}  // namespace morvela

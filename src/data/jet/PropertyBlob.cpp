// SPDX-License-Identifier: MIT
#include "data/jet/PropertyBlob.h"

#include <cstring>

#include "data/io/Coding.h"

namespace morvela::jet {

namespace {

// Turns a property blob into objects in one forward pass. readPropertyBlob checks the four-byte
// mark, which also settles how names are stored, and readBlocks then walks the length-prefixed
// blocks. Names blocks fill a list that object blocks index into, so names must come before the
// properties that use them. Lengths are checked against the bytes left before they are used, and
// one that does not fit empties the whole result.
constexpr uint16_t kNamesBlock = 0x80;
constexpr size_t kBlockHeader = 6;
constexpr size_t kNamePartHeader = 6;
constexpr size_t kPropertyHeader = 8;

std::u16string propertyName(std::span<const uint8_t> raw, bool jet3) {
    std::u16string s;
    if (jet3) {
        s.assign(raw.begin(), raw.end());
    } else {
        // An odd last byte is dropped.
        s.resize(raw.size() / 2);
        for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(readU16(raw.data() + 2 * i));
    }
    return s;
}

// Reads the blocks of b into out; false at the first length that does not fit.
bool readBlocks(std::span<const uint8_t> b, PropertyBlob& out) {
    std::vector<std::u16string> names;
    size_t pos = 4;
    // The caller has made sure of the 4 bytes skipped here, so the subtraction cannot wrap. Fewer
    // than 6 bytes left at the end are ignored, not treated as damage.
    while (b.size() - pos >= kBlockHeader) {
        const uint32_t length = readU32(b.data() + pos);
        const uint16_t kind = readU16(b.data() + pos + 4);
        // The lower limit also guarantees progress: a length of 0 would otherwise loop forever.
        if (length < kBlockHeader || length > b.size() - pos) return false;
        const size_t end = pos + length;
        size_t at = pos + kBlockHeader;
        if (kind == kNamesBlock) {
            while (at < end) {
                if (end - at < 2) return false;
                const uint16_t n = readU16(b.data() + at);
                if (n > end - at - 2) return false;
                // An empty name is kept too, since leaving it out would shift the later indexes. A
                // second names block continues the same list.
                names.push_back(propertyName(b.subspan(at + 2, n), out.jet3));
                at += 2u + n;
            }
        } else if (kind == 0x00 || kind == 0x01) {
            if (end - at < kNamePartHeader) return false;
            const uint32_t namePart = readU32(b.data() + at);
            const uint16_t nameLength = readU16(b.data() + at + 4);
            // The name may be shorter than its part, and the rest is skipped: a part of 14 bytes
            // has room for a name of up to 8. The earlier tests keep the subtraction from
            // wrapping.
            if (namePart < kNamePartHeader || namePart > end - at || nameLength > namePart - kNamePartHeader)
                return false;
            // Added before its properties are checked, so a failure leaves a partial object that
            // readPropertyBlob clears.
            ObjectProperties& object = out.objects.emplace_back();
            object.kind = kind;
            object.rawName.assign(reinterpret_cast<const char*>(b.data() + at + kNamePartHeader), nameLength);
            at += namePart;
            while (at < end) {
                if (end - at < kPropertyHeader) return false;
                const uint16_t propLength = readU16(b.data() + at);
                const uint16_t nameIndex = readU16(b.data() + at + 4);
                const uint16_t valueLength = readU16(b.data() + at + 6);
                if (propLength < kPropertyHeader || propLength > end - at ||
                    valueLength > propLength - kPropertyHeader || nameIndex >= names.size())
                    return false;
                Property& p = object.properties.emplace_back();
                p.name = names[nameIndex];
                p.flags = b[at + 2];
                p.type = b[at + 3];
                p.value.assign(b.begin() + static_cast<std::ptrdiff_t>(at + kPropertyHeader),
                               b.begin() + static_cast<std::ptrdiff_t>(at + kPropertyHeader + valueLength));
                at += propLength;
            }
        }
        // Blocks of other kinds are passed over by their length alone.
        pos = end;
    }
    return true;
}

}  // namespace

PropertyBlob readPropertyBlob(std::span<const uint8_t> b) {
    PropertyBlob out;
    if (b.size() < 4) return out;
    out.jet3 = std::memcmp(b.data(), "KKD\0", 4) == 0;
    if (!out.jet3 && std::memcmp(b.data(), "MR2\0", 4) != 0) return out;
    // jet3 keeps its value even when the objects are cleared.
    if (!readBlocks(b, out)) out.objects.clear();
    return out;
}

}  // namespace morvela::jet

#include "data/jet/ColumnProperties.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "data/io/Coding.h"

namespace morvela::jet {

namespace {

constexpr uint16_t kNamesBlock = 0x80;
constexpr uint16_t kColumnBlock = 0x01;
constexpr uint8_t kBooleanValue = 0x01;

// Names compared as ASCII in either storage (property names are English).
std::string asciiName(std::span<const uint8_t> raw, bool wide) {
    std::string s;
    for (size_t i = 0; i < raw.size(); i += wide ? 2 : 1) {
        const unsigned c = wide && i + 1 < raw.size() ? (raw[i] | (raw[i + 1] << 8)) : raw[i];
        s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return s;
}

}  // namespace

void applyColumnProperties(std::span<const uint8_t> b, TableDefinition& def) {
    if (b.size() < 4) return;
    const bool jet4 = b[0] == 'M' && b[1] == 'R' && b[2] == '2' && b[3] == 0;
    const bool jet3 = b[0] == 'K' && b[1] == 'K' && b[2] == 'D' && b[3] == 0;
    if (!jet4 && !jet3) return;
    std::vector<std::string> names;
    size_t pos = 4;
    while (pos + 6 <= b.size()) {
        const uint32_t length = readU32(b.data() + pos);
        const uint16_t kind = readU16(b.data() + pos + 4);
        if (length < 6 || length > b.size() - pos) return;
        const size_t end = pos + length;
        size_t at = pos + 6;
        if (kind == kNamesBlock) {
            while (at + 2 <= end) {
                const uint16_t n = readU16(b.data() + at);
                if (n > end - at - 2) return;
                names.push_back(asciiName(b.subspan(at + 2, n), jet4));
                at += 2u + n;
            }
        } else if (kind == kColumnBlock) {
            if (at + 6 > end) return;
            const uint32_t namePart = readU32(b.data() + at);
            const uint16_t nameLength = readU16(b.data() + at + 4);
            if (namePart < 6 || namePart > end - at || nameLength > namePart - 6) return;
            const std::span<const uint8_t> object = b.subspan(at + 6, nameLength);
            JetColumn* column = nullptr;
            for (auto& c : def.columns)
                if (c.rawName.size() == object.size() &&
                    std::equal(object.begin(), object.end(), c.rawName.begin(),
                               [](uint8_t x, char y) { return x == static_cast<uint8_t>(y); }))
                    column = &c;
            at += namePart;
            while (column && at + 8 <= end) {
                const uint16_t propLength = readU16(b.data() + at);
                const uint8_t type = b[at + 3];
                const uint16_t nameIndex = readU16(b.data() + at + 4);
                const uint16_t valueLength = readU16(b.data() + at + 6);
                if (propLength < 8 || propLength > end - at || valueLength > propLength - 8) return;
                if (type == kBooleanValue && valueLength >= 1 && nameIndex < names.size()) {
                    const bool on = b[at + 8] != 0;
                    if (names[nameIndex] == "Required") column->required = on;
                    if (names[nameIndex] == "AllowZeroLength") column->allowZeroLength = on;
                }
                at += propLength;
            }
        }
        pos = end;
    }
}

}  // namespace morvela::jet

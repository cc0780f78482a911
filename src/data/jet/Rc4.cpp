// SPDX-License-Identifier: MIT
#include "data/jet/Rc4.h"

#include <array>
#include <utility>

namespace morvela::jet {

// Shuffles a 256-entry table by the key, then XORs the data in place with bytes drawn from it;
// each call starts the keystream afresh, so a page must be passed whole, and an empty key changes
// nothing.
void rc4Apply(std::span<const uint8_t> key, uint8_t* data, size_t length) {
    if (key.empty()) return;
    std::array<uint8_t, 256> s;
    for (int i = 0; i < 256; ++i) s[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    uint8_t j = 0;
    for (size_t i = 0; i < 256; ++i) {
        // A short key is repeated, and the sum wraps at 256.
        j = static_cast<uint8_t>(j + s[i] + key[i % key.size()]);
        std::swap(s[i], s[j]);
    }
    uint8_t a = 0;
    uint8_t b = 0;
    for (size_t k = 0; k < length; ++k) {
        a = static_cast<uint8_t>(a + 1);
        b = static_cast<uint8_t>(b + s[a]);
        std::swap(s[a], s[b]);
        data[k] ^= s[static_cast<uint8_t>(s[a] + s[b])];
    }
}

}  // namespace morvela::jet

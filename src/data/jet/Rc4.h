// SPDX-License-Identifier: MIT
// RC4, the stream cipher Jet uses to obscure the header page and, in "encrypted"
// databases, every later page. Encoding and decoding are the same XOR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace morvela::jet {

// XORs data with the RC4 keystream of key.
void rc4Apply(std::span<const uint8_t> key, uint8_t* data, size_t length);

}  // namespace morvela::jet

// SPDX-License-Identifier: MIT
// The decryption of a file's pages 1.. under Office encryption: PageFile hands each
// page it reads from the file to one of these before anything else sees it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvela::jet::crypto {

class PageCipher {
public:
    virtual ~PageCipher() = default;
    // Decrypts page n (n >= 1) in place; length is the page size, a multiple of 16.
    virtual void decrypt(uint32_t n, uint8_t* data, size_t length) = 0;
};

}  // namespace morvela::jet::crypto

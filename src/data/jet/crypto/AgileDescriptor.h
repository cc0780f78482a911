// SPDX-License-Identifier: MIT
// The XML encryption descriptor of agile Office encryption (version 4.4), read with
// expat: the file's key data and its one password key encryptor, base64 already
// decoded. Checks only that the descriptor is well formed and complete; what the
// values may be is judged by OfficeEncryption.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace morvela::jet::crypto {

// The attributes keyData and the password's encryptedKey share.
struct AgileKeyParameters {
    uint32_t saltSize = 0;
    uint32_t blockSize = 0;
    uint32_t keyBits = 0;
    uint32_t hashSize = 0;
    std::string cipherAlgorithm;  // "AES"
    std::string cipherChaining;   // "ChainingModeCBC"
    std::string hashAlgorithm;    // "SHA1", "SHA512", ...
    std::vector<uint8_t> salt;
};

struct AgileDescriptor {
    AgileKeyParameters keyData;
    AgileKeyParameters password;
    uint32_t spinCount = 0;
    std::vector<uint8_t> encryptedVerifierHashInput;
    std::vector<uint8_t> encryptedVerifierHashValue;
    std::vector<uint8_t> encryptedKeyValue;
};

// Throws EngineError 3049 naming what is wrong: not XML, a document type or entity
// declaration (a descriptor has none), no keyData, no password key encryptor, or an
// attribute missing or not a number / base64.
AgileDescriptor parseAgileDescriptor(std::span<const uint8_t> xml);

}  // namespace morvela::jet::crypto

// SPDX-License-Identifier: MIT
// Office encryption of an Access 2007 and later file (a database password set in
// Access 2007 or later), as the file's page 0 announces it:
//
//   offset  size  meaning (page 0 is never encrypted this way)
//   0x3E    4     the decoded Jet database key: not 0 in an encrypted ACE file; here it
//                 masks page numbers (block key of page n = LE32(n XOR key))
//   0x299   2     length L of the encryption information
//   0x29B   L     the encryption information, as Office keeps it in \EncryptionInfo:
//                 u16 major, u16 minor version, then
//                 4.4:       u32 reserved (0x40), the XML descriptor (AgileDescriptor.h)
//                 2..4 . 2:  u32 flags, u32 header size, the EncryptionHeader (flags,
//                            size extra, AlgID, AlgIDHash, key bits, provider type, two
//                            reserved u32, CSP name in UTF-16), then the verifier: u32
//                            salt size (16), salt, encrypted verifier (16), u32 verifier
//                            hash size (20), encrypted verifier hash (20 RC4, 32 AES)
//
// Kinds: RC4 CryptoAPI (fCryptoAPI 0x04, AlgID 0x6801), AES "non-standard" (fCryptoAPI,
// fAES 0x20 clear, an AES AlgID: SHA-1 key with no iterations), standard AES (fCryptoAPI
// and fAES: 50,000 iterations), agile (4.4). Every page n >= 1 is encrypted on its own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/jet/crypto/PageCipher.h"

namespace morvela::jet::crypto {

enum class OfficeKind { Rc4CryptoApi, AesNonStandard, AesStandard, Agile };

// The name the fixtures' expectations give a kind ("office-rc4-cryptoapi", ...).
const char* officeKindName(OfficeKind kind);

inline constexpr size_t kInfoLengthAt = 0x299;
inline constexpr size_t kInfoAt = 0x29B;
inline constexpr size_t kInfoEnd = 0xE00;  // the structure and its zero padding end here

// Office encryption's own limit on a password, in UTF-16 units; longer input is cut.
inline constexpr size_t kMaxPasswordUnits = 255;
// The largest spin count a descriptor may ask for (what Office allows at most); more is
// taken as damage rather than spent minutes hashing.
inline constexpr uint32_t kMaxSpinCount = 10'000'000;

// The encryption information of a file, checked but not yet unlocked.
struct OfficeEncryption {
    OfficeKind kind = OfficeKind::Rc4CryptoApi;
    uint16_t major = 0, minor = 0;
    uint32_t keyBits = 0;
    std::vector<uint8_t> info;  // the L bytes, kept for unlocking
};

// Reads the information from page 0 (at least kInfoEnd bytes). Throws EngineError:
// 3049 for a damaged or truncated structure or absurd sizes, 3251 for a kind or an
// algorithm that Access does not write and this reader does not offer.
OfficeEncryption readOfficeEncryption(std::span<const uint8_t> page0);

// Checks the password (UTF-8, as the connect text gives it) against the verifier and
// returns the cipher of the pages. databaseKey is the decoded 4 bytes at 0x3E. Throws
// EngineError 3031 for a wrong (or empty) password. Every copy of the password and of
// the keys derived from it on the way is wiped.
std::unique_ptr<PageCipher> unlockOfficeEncryption(const OfficeEncryption& e, std::string_view password,
                                                   uint32_t databaseKey);

}  // namespace morvela::jet::crypto

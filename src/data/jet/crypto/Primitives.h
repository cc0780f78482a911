// SPDX-License-Identifier: MIT
// The hash functions and AES modes Office encryption is built from, as thin owners of
// OpenSSL's EVP contexts: each is set up once and reused for every page, so a page
// costs its cipher work and not a context allocation. Nothing here is cryptography of
// our own; it only names what libcrypto does. libcrypto is loaded when the first
// context is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

struct evp_md_ctx_st;
struct evp_md_st;
struct evp_cipher_ctx_st;
struct evp_cipher_st;

namespace morvela::jet::crypto {

enum class HashAlgorithm { Sha1, Sha256, Sha384, Sha512 };

// The name an agile descriptor gives ("SHA1", "SHA512", ...); false for one we lack.
bool hashAlgorithmNamed(std::string_view name, HashAlgorithm& out);

inline constexpr size_t kMaxDigest = 64;

class Hash {
public:
    explicit Hash(HashAlgorithm algorithm);
    ~Hash();
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    size_t size() const { return size_; }
    // out (size() bytes) = H(a + b).
    void digest(std::span<const uint8_t> a, std::span<const uint8_t> b, uint8_t* out);

private:
    evp_md_ctx_st* ctx_;
    const evp_md_st* md_;
    size_t size_;
};

enum class AesMode { Ecb, Cbc };

// AES decryption without padding: the data is always whole blocks.
class AesDecryptor {
public:
    // keyBytes: 16, 24 or 32.
    AesDecryptor(AesMode mode, size_t keyBytes);
    ~AesDecryptor();
    AesDecryptor(const AesDecryptor&) = delete;
    AesDecryptor& operator=(const AesDecryptor&) = delete;

    void setKey(const uint8_t* key);
    // length a multiple of 16; iv (16 bytes) for CBC, ignored for ECB. in may equal out.
    void decrypt(const uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length);

private:
    evp_cipher_ctx_st* ctx_;
    const evp_cipher_st* cipher_;
    AesMode mode_;
};

// Overwrites secrets so that they do not outlive their use in freed memory.
void wipe(void* p, size_t n);

// Compares in a time that does not depend on where the bytes differ (for verifiers).
bool sameBytes(const void* a, const void* b, size_t n);

// Standard base64 of length bytes (a multiple of 4) into out (length / 4 * 3 bytes, the
// padding counted as zero bytes); the bytes written, or -1 when it is not base64.
int decodeBase64(const char* in, size_t length, uint8_t* out);

}  // namespace morvela::jet::crypto

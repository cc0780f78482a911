// SPDX-License-Identifier: MIT
#include "data/jet/crypto/Primitives.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <new>

#include "data/EngineError.h"
#include "data/io/SharedLibrary.h"

namespace morvela::jet::crypto {

namespace {

// libcrypto, loaded the first time an encrypted file is opened.
struct Libcrypto {
    // Must stay the first member: the ones below name it as their library, and members are
    // initialised in order of declaration.
    io::SharedLibrary library{MORVELA_LIBCRYPTO_SONAME};
    MORVELA_LIBRARY_MEMBER(library, EVP_MD_CTX_new)
    MORVELA_LIBRARY_MEMBER(library, EVP_MD_CTX_free)
    MORVELA_LIBRARY_MEMBER(library, EVP_MD_get_size)
    MORVELA_LIBRARY_MEMBER(library, EVP_DigestInit_ex)
    MORVELA_LIBRARY_MEMBER(library, EVP_DigestUpdate)
    MORVELA_LIBRARY_MEMBER(library, EVP_DigestFinal_ex)
    MORVELA_LIBRARY_MEMBER(library, EVP_sha1)
    MORVELA_LIBRARY_MEMBER(library, EVP_sha256)
    MORVELA_LIBRARY_MEMBER(library, EVP_sha384)
    MORVELA_LIBRARY_MEMBER(library, EVP_sha512)
    MORVELA_LIBRARY_MEMBER(library, EVP_CIPHER_CTX_new)
    MORVELA_LIBRARY_MEMBER(library, EVP_CIPHER_CTX_free)
    MORVELA_LIBRARY_MEMBER(library, EVP_CIPHER_CTX_set_padding)
    MORVELA_LIBRARY_MEMBER(library, EVP_DecryptInit_ex)
    MORVELA_LIBRARY_MEMBER(library, EVP_DecryptUpdate)
    MORVELA_LIBRARY_MEMBER(library, EVP_aes_128_ecb)
    MORVELA_LIBRARY_MEMBER(library, EVP_aes_192_ecb)
    MORVELA_LIBRARY_MEMBER(library, EVP_aes_256_ecb)
    MORVELA_LIBRARY_MEMBER(library, EVP_aes_128_cbc)
    MORVELA_LIBRARY_MEMBER(library, EVP_aes_192_cbc)
    MORVELA_LIBRARY_MEMBER(library, EVP_aes_256_cbc)
    MORVELA_LIBRARY_MEMBER(library, EVP_DecodeBlock)
    MORVELA_LIBRARY_MEMBER(library, CRYPTO_memcmp)
};

const Libcrypto& libcrypto() { return io::loadedOnce<Libcrypto>(); }

[[noreturn]] void libraryFailed(const char* what) {
    throw EngineError(err::IoError, std::string("the cryptography library failed: ") + what);
}

// The descriptors returned are constants owned by libcrypto and are not to be freed.
const EVP_MD* mdOf(HashAlgorithm a) {
    switch (a) {
        case HashAlgorithm::Sha1:
            return libcrypto().EVP_sha1();
        case HashAlgorithm::Sha256:
            return libcrypto().EVP_sha256();
        case HashAlgorithm::Sha384:
            return libcrypto().EVP_sha384();
        case HashAlgorithm::Sha512:
            return libcrypto().EVP_sha512();
    }
    return libcrypto().EVP_sha1();
}

}  // namespace

// Matches exactly, including case, and accepts each name with or without the hyphen. When it
// returns false, out is left untouched, so it must not be read.
bool hashAlgorithmNamed(std::string_view name, HashAlgorithm& out) {
    if (name == "SHA1" || name == "SHA-1") {
        out = HashAlgorithm::Sha1;
    } else if (name == "SHA256" || name == "SHA-256") {
        out = HashAlgorithm::Sha256;
    } else if (name == "SHA384" || name == "SHA-384") {
        out = HashAlgorithm::Sha384;
    } else if (name == "SHA512" || name == "SHA-512") {
        out = HashAlgorithm::Sha512;
    } else {
        return false;
    }
    return true;
}

Hash::Hash(HashAlgorithm algorithm) : ctx_(libcrypto().EVP_MD_CTX_new()), md_(mdOf(algorithm)) {
    // A throwing constructor runs no destructor, but the context is null here and nothing leaks.
    if (!ctx_) throw std::bad_alloc();
    size_ = static_cast<size_t>(libcrypto().EVP_MD_get_size(md_));
}

Hash::~Hash() { libcrypto().EVP_MD_CTX_free(ctx_); }

// Hashes a followed by b; an empty b gives the hash of a alone. out needs room for size() bytes
// and may be the same memory as an input, because it is written only by the final step. spin
// depends on that.
void Hash::digest(std::span<const uint8_t> a, std::span<const uint8_t> b, uint8_t* out) {
    unsigned int n = 0;
    // Starting anew on each call lets one Hash object serve many digests, with no state carried
    // over even after a failure.
    if (libcrypto().EVP_DigestInit_ex(ctx_, md_, nullptr) != 1 ||
        libcrypto().EVP_DigestUpdate(ctx_, a.data(), a.size()) != 1 ||
        libcrypto().EVP_DigestUpdate(ctx_, b.data(), b.size()) != 1 ||
        libcrypto().EVP_DigestFinal_ex(ctx_, out, &n) != 1)
        libraryFailed("hash");
}

AesDecryptor::AesDecryptor(AesMode mode, size_t keyBytes) : ctx_(libcrypto().EVP_CIPHER_CTX_new()), mode_(mode) {
    if (!ctx_) throw std::bad_alloc();
    const bool ecb = mode == AesMode::Ecb;
    switch (keyBytes) {
        case 16:
            cipher_ = ecb ? libcrypto().EVP_aes_128_ecb() : libcrypto().EVP_aes_128_cbc();
            break;
        case 24:
            cipher_ = ecb ? libcrypto().EVP_aes_192_ecb() : libcrypto().EVP_aes_192_cbc();
            break;
        // Any size but 16 and 24 ends up as AES-256, whose key setup reads 32 bytes, so callers
        // must have checked the size before.
        default:
            cipher_ = ecb ? libcrypto().EVP_aes_256_ecb() : libcrypto().EVP_aes_256_cbc();
            break;
    }
}

AesDecryptor::~AesDecryptor() { libcrypto().EVP_CIPHER_CTX_free(ctx_); }  // also cleanses the key schedule

// Must come before the first decrypt and may be repeated to change the key, as AesEcbPages does
// for each page. key must hold as many bytes as the constructor was told.
void AesDecryptor::setKey(const uint8_t* key) {
    if (libcrypto().EVP_DecryptInit_ex(ctx_, cipher_, nullptr, key, nullptr) != 1) libraryFailed("AES key");
    // With padding on, libcrypto would hold back the last block and decrypt would see too few
    // bytes.
    libcrypto().EVP_CIPHER_CTX_set_padding(ctx_, 0);
}

// in and out may be the same buffer. ECB ignores iv, while CBC needs 16 bytes there on each call,
// or a page would chain on from the one before.
void AesDecryptor::decrypt(const uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length) {
    // A new IV on the same key schedule: the key is not expanded again.
    if (mode_ == AesMode::Cbc && libcrypto().EVP_DecryptInit_ex(ctx_, nullptr, nullptr, nullptr, iv) != 1)
        libraryFailed("AES IV");
    int done = 0;
    // The count catches a length that is not whole blocks: of 40 bytes only 32 would come out,
    // which is reported as a failure.
    if (libcrypto().EVP_DecryptUpdate(ctx_, out, &done, in, static_cast<int>(length)) != 1 ||
        static_cast<size_t>(done) != length)
        libraryFailed("AES");
}

// explicit_bzero is not optimised away, as a memset just before memory is freed may be. An empty
// vector can pass null, which is skipped.
void wipe(void* p, size_t n) {
    // Not libcrypto's cleanse: passwords of files that need no cryptography are wiped too.
    if (p && n) ::explicit_bzero(p, n);
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, and its result tells only equal
// from unequal, not an order.
bool sameBytes(const void* a, const void* b, size_t n) { return libcrypto().CRYPTO_memcmp(a, b, n) == 0; }

// Returns three bytes for every four characters, with "=" counted as a zero byte, or -1 on bad
// input. "QQ==" gives 3 and writes 41 00 00, so the caller has to take off the padding.
int decodeBase64(const char* in, size_t length, uint8_t* out) {
    return libcrypto().EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(in), static_cast<int>(length));
}

}  // namespace morvela::jet::crypto

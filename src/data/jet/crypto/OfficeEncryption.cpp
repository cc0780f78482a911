// SPDX-License-Identifier: MIT
#include "data/jet/crypto/OfficeEncryption.h"

#include <array>
#include <cstring>

#include "data/EngineError.h"
#include "data/io/Coding.h"
#include "data/jet/Rc4.h"
#include "data/jet/crypto/AgileDescriptor.h"
#include "data/jet/crypto/Primitives.h"
#include "data/text/Utf.h"

namespace morvela::jet::crypto {

namespace {

// Turns the encryption information on page 0 and a password into a cipher for the file's pages, in
// two steps. readOfficeEncryption cuts the information out of the page, validates it and settles
// the kind; unlockOfficeEncryption parses the same bytes again, since the raw information is what
// is kept, and tests the password against the stored verifier. The cipher it returns holds the
// derived key material and no password. Each page gets its key or IV from its own number XOR the
// database key, so pages can be decrypted in any order.
constexpr uint32_t kFlagCryptoApi = 0x04;
constexpr uint32_t kFlagAes = 0x20;
constexpr uint32_t kAlgRc4 = 0x6801;
constexpr uint32_t kAlgAes128 = 0x660E;
constexpr uint32_t kAlgAes192 = 0x660F;
constexpr uint32_t kAlgAes256 = 0x6610;
constexpr uint32_t kAlgSha1 = 0x8004;
constexpr size_t kHeaderFixed = 32;  // the eight u32 before the CSP name
constexpr size_t kSaltSize = 16;
constexpr size_t kVerifierSize = 16;
constexpr size_t kSha1Size = 20;
// Rounds that follow the first hash of salt and password, so SHA-1 runs 50,001 times before a
// block key is made.
constexpr uint32_t kStandardIterations = 50'000;
constexpr size_t kAesBlock = 16;

// Each of the three agile values has its own key, made by hashing one of these constants behind
// the spun password hash. Exchanging two of them raises no error by itself; the decrypted bytes
// just come out wrong.
constexpr uint8_t kBlockVerifierInput[8] = {0xFE, 0xA7, 0xD2, 0x76, 0x3B, 0x4B, 0x9E, 0x79};
constexpr uint8_t kBlockVerifierValue[8] = {0xD7, 0xAA, 0x0F, 0x6D, 0x30, 0x61, 0x34, 0x4E};
constexpr uint8_t kBlockKeyValue[8] = {0x14, 0x6E, 0x0B, 0xE7, 0xAB, 0xAC, 0xD0, 0xD6};

[[noreturn]] void damaged(const std::string& what) {
    throw EngineError(err::Corrupt, "the Office encryption information on page 0 is damaged: " + what);
}

// The argument lands in the middle of the sentence, so pass a noun phrase such as "the cipher X".
[[noreturn]] void unsupported(const std::string& what) {
    throw EngineError(err::Unsupported, "The file uses Office encryption with " + what +
                                            ", which Access does not write and this program cannot read.");
}

// Bytes that held secrets: wiped when they go.
class Secret {
public:
    Secret() = default;
    explicit Secret(size_t n) : b_(n, 0) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    // The source is left with an empty vector, so its destructor has nothing to wipe and the bytes
    // stay in one place.
    Secret(Secret&& o) noexcept : b_(std::move(o.b_)) {}
    Secret& operator=(Secret&& o) noexcept {
        // The old bytes must go before the vector assignment gives their memory back.
        wipe(b_.data(), b_.size());
        b_ = std::move(o.b_);
        return *this;
    }
    ~Secret() { wipe(b_.data(), b_.size()); }
    uint8_t* data() { return b_.data(); }
    const uint8_t* data() const { return b_.data(); }
    size_t size() const { return b_.size(); }
    std::span<const uint8_t> span() const { return b_; }
    // n must not exceed size(), as span::first does not check it. The agile callers rely on
    // checkAgile having compared the lengths.
    std::span<const uint8_t> first(size_t n) const { return std::span<const uint8_t>(b_).first(n); }
    void assign(std::span<const uint8_t> s) {
        wipe(b_.data(), b_.size());
        b_.assign(s.begin(), s.end());
    }

private:
    std::vector<uint8_t> b_;
};

// Shifts rather than a memory copy, so the order is little-endian on any host: 0x01020304 becomes
// 04 03 02 01.
std::array<uint8_t, 4> le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// The password as Office hashes it: UTF-16LE, no terminator, at most 255 units.
void passwordBytes(std::string_view password, Secret& out) {
    std::u16string units = text::fromUtf8(password);
    const size_t n = std::min(units.size(), kMaxPasswordUnits);
    // Sized once and never grown, because a reallocation would leave an unwiped copy of the
    // password behind.
    out = Secret(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out.data()[2 * i] = static_cast<uint8_t>(units[i]);
        out.data()[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
    // This string is not a Secret, so its copy of the password has to be wiped by hand.
    wipe(units.data(), units.size() * sizeof(char16_t));
}

[[noreturn]] void wrongPassword() { throw EngineError(err::NotValidPassword, kNotValidPassword); }

// out = bytes cut to n, or padded with pad up to n.
void broughtTo(std::span<const uint8_t> bytes, size_t n, uint8_t pad, Secret& out) {
    // bytes must not view out's old contents, which are wiped and released here.
    out = Secret(n);
    // The whole buffer is padded first and the copy then covers the front: a 20-byte SHA-1 digest
    // brought to 32 bytes keeps 12 bytes of pad, while a 64-byte digest is cut to its first 32.
    std::memset(out.data(), pad, n);
    std::memcpy(out.data(), bytes.data(), std::min(n, bytes.size()));
}

// ---- RC4 CryptoAPI ----

// Page key = SHA-1(H0 + block key) cut to the key size; a 40-bit key is followed by
// eleven zero bytes (a 128-bit RC4 key), as CryptoAPI builds it.
class Rc4CryptoApiPages final : public PageCipher {
public:
    // h0 must hold at least 20 bytes, and keyBits must be a multiple of 8; spin with SHA-1 and
    // readBinary see to that.
    Rc4CryptoApiPages(std::span<const uint8_t> h0, uint32_t keyBits, uint32_t databaseKey)
        : sha1_(HashAlgorithm::Sha1), keyBytes_(keyBits / 8), databaseKey_(databaseKey) {
        std::memcpy(h0_, h0.data(), kSha1Size);
    }
    ~Rc4CryptoApiPages() override { wipe(h0_, sizeof h0_); }

    // The block key is the masked page number: page 3 under database key 0x11223344 gives
    // 0x11223347, hashed as 47 33 22 11.
    void decrypt(uint32_t n, uint8_t* data, size_t length) override { apply(le32(n ^ databaseKey_), data, length); }

    void apply(std::span<const uint8_t> block, uint8_t* data, size_t length) {
        // digest writes all 20 bytes of the hash however short the key is, so the buffer cannot be
        // cut to keyBytes_.
        uint8_t key[kMaxDigest] = {};
        sha1_.digest(h0_, block, key);
        // The zero filling applies to 40 bits alone; a 56-bit key goes to RC4 as 7 bytes.
        const size_t used = keyBytes_ == 5 ? 16 : keyBytes_;
        if (keyBytes_ == 5) std::memset(key + 5, 0, 11);
        rc4Apply(std::span<const uint8_t>(key, used), data, length);
        wipe(key, sizeof key);
    }

private:
    Hash sha1_;
    uint8_t h0_[kSha1Size];
    size_t keyBytes_;
    uint32_t databaseKey_;
};

// ---- AES, standard and non-standard ----

class AesEcbPages final : public PageCipher {
public:
    AesEcbPages(std::span<const uint8_t> hn, uint32_t keyBits, uint32_t databaseKey)
        : sha1_(HashAlgorithm::Sha1), aes_(AesMode::Ecb, keyBits / 8), databaseKey_(databaseKey) {
        std::memcpy(hn_, hn.data(), kSha1Size);
    }
    ~AesEcbPages() override { wipe(hn_, sizeof hn_); }

    void decrypt(uint32_t n, uint8_t* data, size_t length) override { apply(le32(n ^ databaseKey_), data, length); }

    void apply(std::span<const uint8_t> block, uint8_t* data, size_t length) {
        // Room for both digests, 40 bytes. AES-128 uses the first 16, AES-192 takes 4 bytes from
        // the second digest and AES-256 takes 12.
        uint8_t key[2 * kSha1Size];
        deriveKey(block, key);
        aes_.setKey(key);
        wipe(key, sizeof key);
        // ECB has no IV, hence the null. The data is decrypted in place and its length must be a
        // multiple of 16.
        aes_.decrypt(nullptr, data, data, length);
    }

private:
    // Hf = SHA-1(Hn + block); key = (SHA-1(0x36.. ^ Hf) + SHA-1(0x5C.. ^ Hf)) cut.
    void deriveKey(std::span<const uint8_t> block, uint8_t* key) {
        uint8_t hf[kMaxDigest];
        sha1_.digest(hn_, block, hf);
        uint8_t pad[64];
        std::memset(pad, 0x36, sizeof pad);
        // Only the first 20 of the 64 bytes are mixed with the hash; the other 44 keep the fill
        // value and are hashed as well.
        for (size_t i = 0; i < kSha1Size; ++i) pad[i] ^= hf[i];
        sha1_.digest(pad, {}, key);
        // The buffer has to be filled afresh, as the first XOR left hf mixed into it.
        std::memset(pad, 0x5C, sizeof pad);
        for (size_t i = 0; i < kSha1Size; ++i) pad[i] ^= hf[i];
        sha1_.digest(pad, {}, key + kSha1Size);
        wipe(hf, sizeof hf);
        wipe(pad, sizeof pad);
    }

    Hash sha1_;
    AesDecryptor aes_;
    uint8_t hn_[kSha1Size];
    uint32_t databaseKey_;
};

// ---- agile ----

class AgilePages final : public PageCipher {
public:
    // The key is the same for every page, so it is expanded once here and pages differ only in
    // their IV. secretKey must be 16, 24 or 32 bytes long, and its size picks the AES variant.
    AgilePages(HashAlgorithm hash, std::span<const uint8_t> salt, std::span<const uint8_t> secretKey,
               uint32_t databaseKey)
        : hash_(hash), aes_(AesMode::Cbc, secretKey.size()), salt_(salt.begin(), salt.end()),
          databaseKey_(databaseKey) {
        aes_.setKey(secretKey.data());
    }

    // IV of page n = H(keyData salt + block key) cut to the AES block.
    void decrypt(uint32_t n, uint8_t* data, size_t length) override {
        // Holds the whole digest, 20 to 64 bytes; CBC reads the first 16, which makes the cut
        // without a copy.
        uint8_t iv[kMaxDigest];
        hash_.digest(salt_, le32(n ^ databaseKey_), iv);
        aes_.decrypt(iv, data, data, length);
    }

private:
    Hash hash_;
    AesDecryptor aes_;
    std::vector<uint8_t> salt_;
    uint32_t databaseKey_;
};

// ---- reading the structure ----

void checkAgile(const AgileDescriptor& d) {
    // Page data and password values may use different hashes and key sizes, so both sets go
    // through the same checks.
    for (const auto* k : {&d.keyData, &d.password}) {
        const char* which = k == &d.keyData ? "keyData" : "the password key encryptor";
        if (k->cipherAlgorithm != "AES") unsupported(std::string("the cipher ") + k->cipherAlgorithm.substr(0, 32));
        if (k->cipherChaining != "ChainingModeCBC")
            unsupported(std::string("the chaining ") + k->cipherChaining.substr(0, 32));
        HashAlgorithm h;
        if (!hashAlgorithmNamed(k->hashAlgorithm, h))
            unsupported(std::string("the hash ") + k->hashAlgorithm.substr(0, 32));
        if (k->keyBits != 128 && k->keyBits != 192 && k->keyBits != 256)
            damaged(std::string(which) + " gives a key of " + std::to_string(k->keyBits) + " bits");
        if (k->blockSize != kAesBlock)
            damaged(std::string(which) + " gives a block size of " + std::to_string(k->blockSize));
        // hashSize later sets how many bytes of a real digest are compared, so it must equal the
        // digest's length, for example 20 for SHA1 and 64 for SHA512.
        if (k->hashSize != Hash(h).size())
            damaged(std::string(which) + " gives a hash size of " + std::to_string(k->hashSize) + " for " +
                    k->hashAlgorithm);
        if (k->saltSize == 0 || k->saltSize != k->salt.size())
            damaged(std::string(which) + " gives a salt size of " + std::to_string(k->saltSize) + " for a salt of " +
                    std::to_string(k->salt.size()) + " bytes");
    }
    if (d.spinCount > kMaxSpinCount)
        damaged("it asks for " + std::to_string(d.spinCount) + " hash rounds, more than Office allows (" +
                std::to_string(kMaxSpinCount) + ")");
    // CBC without padding needs whole 16-byte blocks, and atLeast is how many decrypted bytes
    // unlockAgile will read. A 20-byte hash therefore needs 32 encrypted bytes.
    const auto wholeBlocks = [](const std::vector<uint8_t>& v, size_t atLeast) {
        return !v.empty() && v.size() % kAesBlock == 0 && v.size() >= atLeast;
    };
    // The password's salt size is also the length of the verifier input that gets hashed.
    if (!wholeBlocks(d.encryptedVerifierHashInput, d.password.saltSize))
        damaged("the encrypted verifier is cut short");
    if (!wholeBlocks(d.encryptedVerifierHashValue, d.password.hashSize))
        damaged("the encrypted verifier hash is cut short");
    // Measured against keyData's key size, not the password's, because this value decrypts to the
    // key of the pages.
    if (!wholeBlocks(d.encryptedKeyValue, d.keyData.keyBits / 8)) damaged("the encrypted key is cut short");
}

struct BinaryInfo {
    uint32_t flags = 0;
    uint32_t algId = 0;
    uint32_t keyBits = 0;
    size_t verifierAt = 0;  // into the information
    // The stored, encrypted length: 32 under AES, where the 20-byte hash fills two blocks.
    size_t verifierHashSize = 0;
};

BinaryInfo readBinary(std::span<const uint8_t> info) {
    BinaryInfo b;
    // The 12 bytes are the version, the outer flags and the header size, so at least 44 are needed
    // before the fixed fields can be read.
    if (info.size() < 12 + kHeaderFixed) damaged("the encryption header is cut short");
    const uint32_t headerSize = readU32(info.data() + 8);
    // The limit is found by subtracting from the size checked above; adding 12 to a huge
    // headerSize could wrap in 32 bits.
    if (headerSize < kHeaderFixed || headerSize > info.size() - 12)
        damaged("the encryption header claims " + std::to_string(headerSize) + " bytes");
    const uint8_t* h = info.data() + 12;
    b.flags = readU32(h);
    b.algId = readU32(h + 8);
    const uint32_t algIdHash = readU32(h + 12);
    uint32_t keySize = readU32(h + 16);
    if ((b.flags & kFlagCryptoApi) == 0) unsupported("a header that is not CryptoAPI's (flags " + hexByte(b.flags) + ")");
    if (algIdHash != 0 && algIdHash != kAlgSha1) unsupported("the hash algorithm id " + std::to_string(algIdHash));
    if (b.algId == kAlgRc4) {
        // A key size of zero stands for 40 bits, and the replaced value is what ends up in
        // keyBits.
        if (keySize == 0) keySize = 40;
        if (keySize < 40 || keySize > 128 || keySize % 8 != 0)
            damaged("it gives an RC4 key of " + std::to_string(keySize) + " bits");
        b.verifierHashSize = kSha1Size;
    } else if (b.algId == kAlgAes128 || b.algId == kAlgAes192 || b.algId == kAlgAes256) {
        const uint32_t bits = b.algId == kAlgAes128 ? 128 : b.algId == kAlgAes192 ? 192 : 256;
        if (keySize != bits)
            damaged("it gives a key of " + std::to_string(keySize) + " bits for AES-" + std::to_string(bits));
        b.verifierHashSize = 32;
    } else {
        unsupported("the algorithm id " + std::to_string(b.algId));
    }
    b.keyBits = keySize;
    b.verifierAt = 12 + headerSize;
    // Comes to 60 bytes for RC4 and 72 for AES. verifierAt is within the information by the header
    // check, so the subtraction below cannot wrap.
    const size_t need = 4 + kSaltSize + kVerifierSize + 4 + b.verifierHashSize;
    if (info.size() - b.verifierAt < need) damaged("the password verifier is cut short");
    const uint8_t* v = info.data() + b.verifierAt;
    if (readU32(v) != kSaltSize) damaged("the salt size is " + std::to_string(readU32(v)) + ", not 16");
    if (readU32(v + 4 + kSaltSize + kVerifierSize) != kSha1Size)
        damaged("the verifier hash size is " + std::to_string(readU32(v + 4 + kSaltSize + kVerifierSize)) +
                ", not 20");
    return b;
}

// H0 = H(salt + password), then Hi = H(LE32(i) + Hi-1) for the given rounds.
void spin(Hash& hash, std::span<const uint8_t> salt, const Secret& password, uint32_t rounds, Secret& out) {
    out = Secret(hash.size());
    hash.digest(salt, password.span(), out.data());
    // Each round reads and overwrites out, which works because digest takes in all its input
    // before it writes. With zero rounds H0 is the result, as the RC4 and non-standard AES kinds
    // need.
    for (uint32_t i = 0; i < rounds; ++i) hash.digest(le32(i), out.span(), out.data());
}

std::unique_ptr<PageCipher> unlockBinary(const OfficeEncryption& e, const Secret& password, uint32_t databaseKey) {
    const BinaryInfo b = readBinary(e.info);
    const uint8_t* v = e.info.data() + b.verifierAt;
    const std::span<const uint8_t> salt(v + 4, kSaltSize);
    const uint8_t* encryptedVerifier = v + 4 + kSaltSize;
    const uint8_t* encryptedHash = encryptedVerifier + kVerifierSize + 4;
    Hash sha1(HashAlgorithm::Sha1);
    // Verifier and hash are joined without the size field that lies between them. RC4 runs one
    // keystream over both, so decrypting them apart or with the field included would spoil the
    // hash.
    Secret verifier(kVerifierSize + b.verifierHashSize);
    std::memcpy(verifier.data(), encryptedVerifier, kVerifierSize);
    std::memcpy(verifier.data() + kVerifierSize, encryptedHash, b.verifierHashSize);
    // The verifier is encrypted with the key of block 0, not masked with the database key.
    const auto block0 = le32(0);
    std::unique_ptr<PageCipher> pages;
    if (e.kind == OfficeKind::Rc4CryptoApi) {
        Secret h0;
        spin(sha1, salt, password, 0, h0);
        auto rc4 = std::make_unique<Rc4CryptoApiPages>(h0.span(), b.keyBits, databaseKey);
        rc4->apply(block0, verifier.data(), verifier.size());  // one stream over both
        pages = std::move(rc4);
    } else {
        Secret hn;
        spin(sha1, salt, password, e.kind == OfficeKind::AesStandard ? kStandardIterations : 0, hn);
        auto aes = std::make_unique<AesEcbPages>(hn.span(), b.keyBits, databaseKey);
        aes->apply(block0, verifier.data(), verifier.size());
        pages = std::move(aes);
    }
    uint8_t expected[kMaxDigest];
    sha1.digest(verifier.first(kVerifierSize), {}, expected);
    // Only the 20 bytes of the hash count; under AES the last 12 of the 32 are ignored.
    const bool ok = sameBytes(expected, verifier.data() + kVerifierSize, kSha1Size);
    wipe(expected, sizeof expected);
    if (!ok) wrongPassword();
    return pages;
}

// Decrypts an agile key encryptor's value with the key made for block.
void decryptWithBlock(const AgileDescriptor& d, Hash& hash, const Secret& hn, std::span<const uint8_t> block,
                      const std::vector<uint8_t>& encrypted, Secret& out) {
    const AgileKeyParameters& p = d.password;
    Secret derived(hash.size());
    hash.digest(hn.span(), block, derived.data());
    Secret key;
    // Here the password's own key size applies, and a digest shorter than the key is filled up
    // with 0x36.
    broughtTo(derived.span(), p.keyBits / 8, 0x36, key);
    Secret iv;
    // The IV is the password salt itself, not a hash, so all three values share it and differ only
    // in key.
    broughtTo(p.salt, kAesBlock, 0x36, iv);
    AesDecryptor aes(AesMode::Cbc, key.size());
    aes.setKey(key.data());
    out = Secret(encrypted.size());
    aes.decrypt(iv.data(), encrypted.data(), out.data(), encrypted.size());
}

std::unique_ptr<PageCipher> unlockAgile(const OfficeEncryption& e, const Secret& password, uint32_t databaseKey) {
    // Skips the version and the reserved field. readOfficeEncryption has made sure that these 8
    // bytes exist.
    const AgileDescriptor d = parseAgileDescriptor(std::span<const uint8_t>(e.info).subspan(8));
    checkAgile(d);
    HashAlgorithm passwordHash, keyHash;
    // The results can be ignored, since checkAgile has just accepted both names.
    hashAlgorithmNamed(d.password.hashAlgorithm, passwordHash);
    hashAlgorithmNamed(d.keyData.hashAlgorithm, keyHash);
    Hash hash(passwordHash);
    Secret hn;
    spin(hash, d.password.salt, password, d.spinCount, hn);

    Secret input, value;
    decryptWithBlock(d, hash, hn, kBlockVerifierInput, d.encryptedVerifierHashInput, input);
    decryptWithBlock(d, hash, hn, kBlockVerifierValue, d.encryptedVerifierHashValue, value);
    uint8_t expected[kMaxDigest];
    hash.digest(input.first(d.password.saltSize), {}, expected);
    // The page key is decrypted only after this test, as a wrong password would yield a key of the
    // right length and no error.
    const bool ok = sameBytes(expected, value.data(), d.password.hashSize);
    wipe(expected, sizeof expected);
    if (!ok) wrongPassword();

    Secret secret;
    decryptWithBlock(d, hash, hn, kBlockKeyValue, d.encryptedKeyValue, secret);
    // The decrypted value can be longer than the key because it fills whole blocks; only the front
    // is the key.
    return std::make_unique<AgilePages>(keyHash, d.keyData.salt, secret.first(d.keyData.keyBits / 8), databaseKey);
}

}  // namespace

const char* officeKindName(OfficeKind kind) {
    switch (kind) {
        case OfficeKind::Rc4CryptoApi:
            return "office-rc4-cryptoapi";
        case OfficeKind::AesNonStandard:
            return "office-aes-nonstandard";
        case OfficeKind::AesStandard:
            return "office-standard-aes";
        case OfficeKind::Agile:
            return "office-agile";
    }
    // Reached only by a value outside the enumeration.
    return "office";
}

OfficeEncryption readOfficeEncryption(std::span<const uint8_t> page0) {
    if (page0.size() < kInfoEnd) damaged("page 0 is cut short");
    const size_t length = readU16(page0.data() + kInfoLengthAt);
    // Eight bytes cover the version and the 32-bit field read below; the upper limit works out at
    // 0xE00 - 0x29B = 2917.
    if (length < 8 || length > kInfoEnd - kInfoAt)
        damaged("it claims " + std::to_string(length) + " bytes, where " + std::to_string(kInfoEnd - kInfoAt) +
                " at most fit");
    OfficeEncryption e;
    e.info.assign(page0.begin() + kInfoAt, page0.begin() + static_cast<std::ptrdiff_t>(kInfoAt + length));
    e.major = readU16(e.info.data());
    e.minor = readU16(e.info.data() + 2);
    if (e.major == 4 && e.minor == 4) {
        if (readU32(e.info.data() + 4) != 0x40) damaged("the agile header's reserved field is not 0x40");
        e.kind = OfficeKind::Agile;
        // Parsed already here so that damage shows before a password is tried. Only the key size
        // is kept, and unlockAgile parses again.
        const AgileDescriptor d = parseAgileDescriptor(std::span<const uint8_t>(e.info).subspan(8));
        checkAgile(d);
        e.keyBits = d.keyData.keyBits;
        return e;
    }
    if (e.minor != 2 || e.major < 2 || e.major > 4)
        unsupported("version " + std::to_string(e.major) + "." + std::to_string(e.minor) +
                    " (extensible or Office binary encryption)");
    const BinaryInfo b = readBinary(e.info);
    e.keyBits = b.keyBits;
    if (b.algId == kAlgRc4) {
        if (b.flags & kFlagAes) damaged("it names RC4 with the AES flag set");
        e.kind = OfficeKind::Rc4CryptoApi;
    } else {
        // The flag alone separates the two AES kinds, and with them 50,000 rounds from none.
        e.kind = (b.flags & kFlagAes) ? OfficeKind::AesStandard : OfficeKind::AesNonStandard;
    }
    return e;
}

std::unique_ptr<PageCipher> unlockOfficeEncryption(const OfficeEncryption& e, std::string_view password,
                                                   uint32_t databaseKey) {
    if (password.empty()) wrongPassword();  // Access sets no empty password
    // A Secret, so the password bytes are wiped on return and also when unlocking throws.
    Secret bytes;
    passwordBytes(password, bytes);
    if (e.kind == OfficeKind::Agile) return unlockAgile(e, bytes, databaseKey);
    return unlockBinary(e, bytes, databaseKey);
}

}  // namespace morvela::jet::crypto

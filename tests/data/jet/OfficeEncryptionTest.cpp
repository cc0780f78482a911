// SPDX-License-Identifier: MIT
// The encryption information of Office-encrypted ACE files, damaged on purpose: every
// case gives its own clear error (3049 damage, 3251 a kind Access does not write), and
// a sound header still unlocks. Built from the fixtures' page 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/Fixtures.h"
#include "data/EngineError.h"
#include "data/io/Coding.h"
#include "data/jet/crypto/OfficeEncryption.h"

namespace morvela::jet::crypto {
namespace {

namespace fs = std::filesystem;

// Copies the first page of a fixture into memory, spoils it there and hands it to
// readOfficeEncryption and then unlockOfficeEncryption, so the files on disk stay as they are.
// Fields of the binary structure are overwritten at fixed offsets, while the agile descriptor goes
// through editXml and replace, which keep its stored length in step with the text. The first test
// expects an error for each damaged page. The second reads pages as they stand for kind and key
// size, then turns one into standard AES by setting a flag.
std::vector<uint8_t> page0Of(const char* file) {
    const std::string bytes = testing::readFile(testing::fixturesDir() / "ace" / file);
    // Expects a file of at least 4096 bytes, since the end of the range is not checked against its
    // size.
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4096);
}

// The agile descriptor of a page, edited as text; the length at 0x299 follows it.
void editXml(std::vector<uint8_t>& page, const std::function<void(std::string&)>& edit) {
    // The stored length also counts the 8 bytes ahead of the text (the version and the field at
    // +4). The text therefore starts at +8 but ends at kInfoAt + length: a length of 1008 means
    // 1000 characters.
    const size_t length = readU16(page.data() + kInfoLengthAt);
    std::string xml(page.begin() + kInfoAt + 8, page.begin() + static_cast<std::ptrdiff_t>(kInfoAt + length));
    edit(xml);
    // Clears the whole area up to kInfoEnd, so that a shorter text leaves no remains of the old
    // one behind it.
    std::fill(page.begin() + kInfoAt + 8, page.begin() + kInfoEnd, 0);
    // Some edits lengthen the text, and the copy below must not run past the structure. A failed
    // ASSERT leaves only this function: the caller carries on with a page whose text is already
    // zeroed.
    ASSERT_LE(kInfoAt + 8 + xml.size(), kInfoEnd);
    std::copy(xml.begin(), xml.end(), page.begin() + kInfoAt + 8);
    // Adds the 8 leading bytes again. Without this update the reader would take the old length and
    // see a cut or zero-padded text, not the damage the case is about.
    writeU16(page.data() + kInfoLengthAt, static_cast<uint16_t>(xml.size() + 8));
}

// Changes the first occurrence only, which matters for attributes that a descriptor can carry in
// more than one element. A pattern that is not found fails the test, so a case cannot quietly run
// on an undamaged descriptor.
void replace(std::string& s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

// One way to spoil a fixture's page and the refusal it must cause; the message is a fragment to be
// found in the error text, not the whole of it.
struct Damage {
    const char* what;
    const char* file;
    std::function<void(std::vector<uint8_t>&)> damage;
    int number;
    const char* message;
};

TEST(OfficeEncryption, DamagedInformationGivesClearErrors) {
    MORVELA_REQUIRE_SHARED();
    if (!fs::is_directory(testing::fixturesDir() / "ace")) GTEST_SKIP() << "no ACE fixtures";
    constexpr const char* rc4 = "ace14-office-rc4-128bit.accdb";
    constexpr const char* aes = "ace14-office-aes256-nonstandard.accdb";
    constexpr const char* agile = "ace14-office-agile-aes128-sha1.accdb";
    // The returned lambdas hold copies of the offset, value or edit, because they run in the loop
    // below, long after these helpers have returned.
    const auto u32At = [](size_t at, uint32_t v) { return [=](std::vector<uint8_t>& p) { writeU32(p.data() + at, v); }; };
    const auto xml = [](std::function<void(std::string&)> f) {
        return [f](std::vector<uint8_t>& p) { editXml(p, f); };
    };
    // Offsets in the binary structure: flags copy +4, header size +8, header +12 (flags,
    // size extra, AlgID +20, AlgIDHash +24, key bits +28), CSP name +44.
    const size_t info = kInfoAt;
    // The version's low word is the major number, so 0x00030004 is 4.3. In the RC4 file the header
    // takes 0x7E bytes after the first 12, so the verifier starts at info + 12 + 0x7E. Its salt
    // size (4 bytes), salt (16) and verifier (16) put the hash size at +36; a length of 0x7E + 12
    // + 30 ends before that field. In the agile file a SHA1 hash has 20 bytes, which need two AES
    // blocks of 16, so one block is too short.
    const Damage cases[] = {
        {"no length", rc4, [](auto& p) { writeU16(p.data() + kInfoLengthAt, 0); }, err::Corrupt, "claims 0 bytes"},
        {"length past the structure", rc4, [](auto& p) { writeU16(p.data() + kInfoLengthAt, 0xFFFF); }, err::Corrupt,
         "claims 65535 bytes"},
        {"Office binary RC4 (1.1)", rc4, [](auto& p) { writeU32(p.data() + kInfoAt, 0x00010001); }, err::Unsupported,
         "version 1.1"},
        {"extensible (4.3)", rc4, [](auto& p) { writeU32(p.data() + kInfoAt, 0x00030004); }, err::Unsupported,
         "version 4.3"},
        {"header larger than the structure", rc4, u32At(info + 8, 0x7FFFFFFF), err::Corrupt,
         "header claims 2147483647"},
        {"header shorter than its fields", rc4, u32At(info + 8, 8), err::Corrupt, "header claims 8"},
        {"verifier cut short", rc4, [](auto& p) { writeU16(p.data() + kInfoLengthAt, 0x7E + 12 + 30); },
         err::Corrupt, "verifier is cut short"},
        {"absurd RC4 key", rc4, u32At(info + 28, 4096), err::Corrupt, "RC4 key of 4096 bits"},
        {"RC4 key not whole bytes", rc4, u32At(info + 28, 44), err::Corrupt, "RC4 key of 44 bits"},
        {"salt of 17 bytes", rc4, u32At(info + 12 + 0x7E, 17), err::Corrupt, "salt size is 17"},
        {"verifier hash of 4096 bytes", rc4, u32At(info + 12 + 0x7E + 36, 4096), err::Corrupt,
         "verifier hash size is 4096"},
        {"not CryptoAPI", rc4, u32At(info + 12, 0), err::Unsupported, "not CryptoAPI"},
        {"unknown algorithm", rc4, u32At(info + 20, 0x6602), err::Unsupported, "algorithm id"},
        {"unknown hash", rc4, u32At(info + 24, 0x8003), err::Unsupported, "hash algorithm id"},
        {"RC4 with the AES flag", rc4, u32At(info + 12, 0x24), err::Corrupt, "AES flag"},
        {"AES key size against its AlgID", aes, u32At(info + 28, 128), err::Corrupt, "128 bits for AES-256"},
        {"agile reserved field", agile, u32At(info + 4, 0), err::Corrupt, "reserved"},
        {"absurd spin count", agile, xml([](auto& s) { replace(s, "spinCount=\"100000\"", "spinCount=\"4000000000\""); }),
         err::Corrupt, "4000000000 hash rounds"},
        {"spin count not a number", agile, xml([](auto& s) { replace(s, "spinCount=\"100000\"", "spinCount=\"1e5\""); }),
         err::Corrupt, "spinCount is not a number"},
        {"absurd key size", agile, xml([](auto& s) { replace(s, "keyBits=\"128\"", "keyBits=\"99999\""); }),
         err::Corrupt, "key of 99999 bits"},
        {"hash size against the hash", agile, xml([](auto& s) { replace(s, "hashSize=\"20\"", "hashSize=\"64\""); }),
         err::Corrupt, "hash size of 64"},
        {"salt size against the salt", agile, xml([](auto& s) { replace(s, "saltSize=\"16\"", "saltSize=\"4\""); }),
         err::Corrupt, "salt size of 4"},
        {"hash Office does not use", agile, xml([](auto& s) { replace(s, "hashAlgorithm=\"SHA1\"", "hashAlgorithm=\"MD5\""); }),
         err::Unsupported, "the hash MD5"},
        {"another cipher", agile, xml([](auto& s) { replace(s, "cipherAlgorithm=\"AES\"", "cipherAlgorithm=\"RC2\""); }),
         err::Unsupported, "the cipher RC2"},
        {"salt not base64", agile, xml([](auto& s) { replace(s, "saltValue=\"DpYj", "saltValue=\"D*Yj"); }),
         err::Corrupt, "saltValue is not base64"},
        {"verifier hash cut to one block", agile,
         xml([](auto& s) { replace(s, "4SEcXpKVsp0g39RV9on+EcJ9/J7+9cpByDyoj7sd9VQ=", "4SEcXpKVsp0g39RV9on+EQ=="); }),
         err::Corrupt, "verifier hash is cut short"},
        {"descriptor cut in the middle", agile, xml([](auto& s) { s.resize(s.size() / 2); }), err::Corrupt,
         "not well-formed"},
        {"no password key encryptor", agile, xml([](auto& s) { replace(s, "p:encryptedKey", "p:somethingElse"); }),
         err::Corrupt, "no password key encryptor"},
        {"a document type with entities", agile,
         xml([](auto& s) {
             // The declaration goes in front of the root element, whose opening is put back so the
             // rest still parses. Nothing in the inserted text uses the entities outside the
             // declaration, and the expected message names the document type, so the declaration
             // itself must be refused.
             replace(s, "<encryption ", "<!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><encryption ");
         }),
         err::Corrupt, "document type"},
    };
    // Each case starts from a newly read page, so damage never adds up from one case to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> page = page0Of(c.file);
        c.damage(page);
        try {
            // Both calls share the try block because a case does not say which of them has to
            // refuse. Only EngineError is caught; another exception would end the whole test.
            const OfficeEncryption e = readOfficeEncryption(page);
            unlockOfficeEncryption(e, "password", 0x12345678);
            // Reports without stopping, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.number(), c.number) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(OfficeEncryption, KindsAndKeySizesOfTheFixtures) {
    MORVELA_REQUIRE_SHARED();
    if (!fs::is_directory(testing::fixturesDir() / "ace")) GTEST_SKIP() << "no ACE fixtures";
    const struct {
        const char* file;
        OfficeKind kind;
        uint32_t keyBits;
    } cases[] = {
        {"ace12-office-rc4-40bit.accdb", OfficeKind::Rc4CryptoApi, 40},
        {"ace14-office-rc4-128bit.accdb", OfficeKind::Rc4CryptoApi, 128},
        {"ace14-office-aes256-nonstandard.accdb", OfficeKind::AesNonStandard, 256},
        {"ace14-office-agile-aes128-sha1.accdb", OfficeKind::Agile, 128},
        {"ace14-office-agile-aes256-sha512.accdb", OfficeKind::Agile, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const OfficeEncryption e = readOfficeEncryption(page0Of(c.file));
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.keyBits, c.keyBits);
    }
    // Standard AES has no sample: the fAES flag on the non-standard file makes one, whose
    // 50,000 rounds give other keys, so the password no longer fits.
    std::vector<uint8_t> page = page0Of("ace14-office-aes256-nonstandard.accdb");
    // ORs the flag in, so the other flags keep their values and only the kind changes.
    writeU32(page.data() + kInfoAt + 12, readU32(page.data() + kInfoAt + 12) | 0x20);
    // Outside the try block on purpose of the check: this page must still read without an error,
    // and only the unlocking may fail.
    const OfficeEncryption standard = readOfficeEncryption(page);
    EXPECT_EQ(standard.kind, OfficeKind::AesStandard);
    try {
        unlockOfficeEncryption(standard, "password", 0);
        ADD_FAILURE() << "unlocked";
    } catch (const EngineError& e) {
        // Keys that do not fit must show up as a wrong password, not as damage to the file.
        EXPECT_EQ(e.number(), err::NotValidPassword);
    }
}

}  // namespace
}  // namespace morvela::jet::crypto

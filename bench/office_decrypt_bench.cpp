// SPDX-License-Identifier: MIT
// Page decryption of Office-encrypted ACE files, one kind at a time: every page of the
// fixture that has it, decrypted in a loop on one core until 256 MB have passed, the
// way PageFile decrypts a page it reads (copy in, decrypt in place). Beside it, in the
// same run, the yardsticks: copying the same pages (what a read of a plain file costs
// at least) and libcrypto's bare AES-256-CBC over them with one IV for all.
//   office_decrypt_bench FIXTURES_DIR
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/jet/JetHeader.h"
#include "data/jet/PageFile.h"
#include "data/jet/crypto/OfficeEncryption.h"

using namespace morvela;
using namespace morvela::jet;

namespace {

constexpr size_t kTarget = 256u << 20;
constexpr size_t kMinimum = 300;  // MB/s

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Kind {
    const char* label;
    const char* file;
    const char* password;
};

// Pages 1.. of the file as stored.
std::vector<uint8_t> rawPages(PageFile& f, uint32_t pageSize, uint32_t& count) {
    count = static_cast<uint32_t>(f.fileSize() / pageSize) - 1;
    std::vector<uint8_t> raw(static_cast<size_t>(count) * pageSize);
    f.readAt(pageSize, raw.size(), raw.data());
    return raw;
}

template <typename Work>
double throughput(size_t pageSize, Work work) {
    size_t done = 0;
    const auto start = std::chrono::steady_clock::now();
    while (done < kTarget) done += work() * pageSize;
    return done / seconds(start) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: office_decrypt_bench FIXTURES_DIR (the ace/ folder of the fixtures)\n");
        return 2;
    }
    const Kind kinds[] = {
        {"RC4 CryptoAPI 40-bit", "ace12-office-rc4-40bit.accdb", "Test123"},
        {"RC4 CryptoAPI 128-bit", "ace14-office-rc4-128bit.accdb", "password"},
        {"AES-256 non-standard (ECB, key per page)", "ace14-office-aes256-nonstandard.accdb", "password"},
        {"agile AES-128 / SHA-1 (CBC)", "ace14-office-agile-aes128-sha1.accdb", "Test123"},
        {"agile AES-256 / SHA-512 (CBC)", "ace14-office-agile-aes256-sha512.accdb", "1234"},
    };
    bool slow = false;
    std::vector<uint8_t> page;
    for (const Kind& k : kinds) {
        try {
            PageFile f(std::string(argv[1]) + "/" + k.file);
            const JetHeader h = readHeader(f);
            const uint32_t size = h.format->pageSize;
            std::vector<uint8_t> page0(size);
            f.readAt(0, size, page0.data());
            const auto cipher =
                crypto::unlockOfficeEncryption(crypto::readOfficeEncryption(page0), k.password, h.databaseKey);
            uint32_t count = 0;
            const std::vector<uint8_t> raw = rawPages(f, size, count);
            page.resize(size);
            uint64_t check = 0;
            const double decrypt = throughput(size, [&] {
                for (uint32_t n = 1; n <= count; ++n) {
                    std::memcpy(page.data(), raw.data() + static_cast<size_t>(n - 1) * size, size);
                    cipher->decrypt(n, page.data(), size);
                    check += page[0];
                }
                return static_cast<size_t>(count);
            });
            const double copy = throughput(size, [&] {
                for (uint32_t n = 1; n <= count; ++n) {
                    std::memcpy(page.data(), raw.data() + static_cast<size_t>(n - 1) * size, size);
                    check += page[size / 2];
                }
                return static_cast<size_t>(count);
            });
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            const uint8_t key[32] = {1}, iv[16] = {2};
            EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            const double bare = throughput(size, [&] {
                int out = 0;
                for (uint32_t n = 1; n <= count; ++n) {
                    EVP_DecryptUpdate(ctx, page.data(), &out, raw.data() + static_cast<size_t>(n - 1) * size,
                                      static_cast<int>(size));
                    check += page[1];
                }
                return static_cast<size_t>(count);
            });
            EVP_CIPHER_CTX_free(ctx);
            std::printf("%-42s %7.0f MB/s  (%u pages; page copy %7.0f MB/s, bare AES-256-CBC %6.0f MB/s) %s [%u]\n",
                        k.label, decrypt, count, copy, bare, decrypt >= kMinimum ? "ok" : "BELOW 300 MB/s",
                        static_cast<unsigned>(check & 1));
            slow = slow || decrypt < kMinimum;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", k.file, e.what());
            return 1;
        }
    }
    return slow ? 1 : 0;
}

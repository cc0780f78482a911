// SPDX-License-Identifier: MIT
// Where the shared fixtures are: ../shared beside the repository. Tests that need them
// skip with a clear reason when they are absent.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace morvela::testing {

inline std::filesystem::path repoDir() { return MORVELA_REPO_DIR; }

inline std::filesystem::path sharedDir() { return repoDir().parent_path() / "shared"; }

inline bool haveShared() { return std::filesystem::is_directory(sharedDir() / "fixtures"); }

inline std::filesystem::path fixturesDir() { return sharedDir() / "fixtures"; }

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A writable copy of the 11,564-row Jet 4 fixture at copy, with one data page past the
// middle of the file damaged: its first row made to start inside the slot table, which
// counting does not see and reading the row refuses. False when no such page is found.
inline bool copyWithDataPageDamagedHalfWay(const std::filesystem::path& copy) {
    namespace fs = std::filesystem;
    fs::copy_file(fixturesDir() / "mdb" / "jet4-cn-11564-rows.mdb", copy);
    fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
    std::string bytes = readFile(copy);
    const size_t pages = bytes.size() / 4096;
    size_t hit = 0;
    for (size_t p = pages / 2; p < pages && hit == 0; ++p)
        if (bytes[p * 4096] == 0x01) hit = p;
    if (hit == 0) return false;
    bytes[hit * 4096 + 14] = '\x05';
    bytes[hit * 4096 + 15] = '\x00';
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
    return true;
}

// The command-line tool built beside the tests.
inline std::string cliPath() {
    const char* p = std::getenv("MORVELA_CLI");
    return p ? p : "";
}

}  // namespace morvela::testing

#define MORVELA_REQUIRE_SHARED()                                                                     \
    do {                                                                                             \
        if (!::morvela::testing::haveShared())                                                       \
            GTEST_SKIP() << "shared fixtures not found at " << ::morvela::testing::sharedDir().string() \
                         << " (clone the repository beside shared/)";                                \
    } while (0)

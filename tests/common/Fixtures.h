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

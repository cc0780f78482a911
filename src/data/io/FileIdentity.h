// SPDX-License-Identifier: MIT
// Which file an open descriptor stands for. A reader keeps its descriptor while another
// program may put a new file under the same name (a save that writes a copy and renames
// it over the old one); a write by name then has to tell whether it reached the file
// the reader shows.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace morvela::io {

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool known() const { return device != 0 || inode != 0; }
    bool operator==(const FileIdentity&) const = default;
};

// The empty identity when fd is closed or cannot be asked.
inline FileIdentity identityOf(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return {};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The file a symbolic link leads to; any other path as it is. An edit's journal lies
// beside the file itself, where an open under any of its names finds it.
inline std::string linkTarget(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) return path;
    const std::filesystem::path target = std::filesystem::canonical(path, ec);
    return ec ? path : target.string();
}

}  // namespace morvela::io

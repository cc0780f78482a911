// SPDX-License-Identifier: MIT
// A folder of its own for the files a fuzz input becomes (an edit writes a journal
// beside its file), in TMPDIR or /tmp, removed with what is left in it when the process
// ends normally, so that test runs leave nothing behind.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace morvela::fuzzing {

class ScratchFolder {
public:
    explicit ScratchFolder(const char* prefix) {
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir && *dir ? dir : "/tmp") + "/" + prefix + "-XXXXXX";
        // Never fall back on a shared folder: the destructor removes the whole folder.
        if (!mkdtemp(path_.data())) std::abort();
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace morvela::fuzzing

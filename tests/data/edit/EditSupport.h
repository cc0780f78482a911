// Helpers for the edit tests: a temporary folder that removes itself, copies of
// fixtures to edit (never the shared originals), and a crash at a chosen write step.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "data/io/JournaledWrite.h"
#include "tests/common/Fixtures.h"

namespace morvela::testing {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "morvela-edit-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Copies every file of a fixture folder (or one file) into dir.
inline void copyFixture(const std::filesystem::path& from, const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    if (fs::is_directory(from)) {
        for (const auto& e : fs::directory_iterator(from))
            if (e.is_regular_file()) fs::copy_file(e.path(), dir / e.path().filename());
    } else {
        fs::copy_file(from, dir / from.filename());
    }
    for (const auto& e : fs::directory_iterator(dir))
        fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
}

// Runs f in a child process without the power to override file permissions (as
// "nobody" when the tests run as root) and returns its exit status (f's result), or
// -1 when the child could not drop its privileges. Paths f uses must be reachable by
// others (make the temporary folder 0755).
template <typename F>
int runUnprivileged(F f) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        ::_exit(f());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 100) return -1;
    return WEXITSTATUS(status);
}

// Thrown by the fault hook in place of a crash.
struct SimulatedCrash {
    io::WriteStep step;
};

// Installs a fault hook that "crashes" after the given step of the first write to a
// file whose name ends in suffix (every file when empty); removed on destruction.
class CrashAt {
public:
    CrashAt(io::WriteStep at, std::string suffix = "") {
        io::setFaultHookForTesting([at, suffix, fired = false](io::WriteStep s, const std::string& path) mutable {
            if (fired || s != at) return;
            if (!suffix.empty() &&
                (path.size() < suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0))
                return;
            fired = true;
            throw SimulatedCrash{s};
        });
    }
    ~CrashAt() { io::setFaultHookForTesting({}); }
};

inline constexpr io::WriteStep kAllSteps[] = {io::WriteStep::JournalWritten, io::WriteStep::JournalFlushed,
                                              io::WriteStep::DataWritten, io::WriteStep::DataFlushed,
                                              io::WriteStep::JournalRemoved};

}  // namespace morvela::testing

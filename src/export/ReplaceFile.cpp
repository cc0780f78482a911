// SPDX-License-Identifier: MIT
#include "export/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>

namespace morvela::exporting {

namespace {

std::mutex hookMutex;
OutputFaultHook faultHook;
std::atomic<bool> hookSet{false};

// The longest part of the target's name kept in the temporary name, so that the
// name with its dot and suffix stays within the 255 bytes a folder entry may have.
constexpr size_t kKeptNameBytes = 200;

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > kKeptNameBytes) {
        size_t cut = kKeptNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // a whole UTF-8 character
        name.resize(cut);
    }
    return name;
}

// Six characters that make the name unlikely to be taken; O_EXCL decides.
std::string uniqueSuffix(unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    x ^= static_cast<uint64_t>(::getpid()) << 32;
    x ^= static_cast<uint64_t>(counter.fetch_add(1) + attempt) * 0x9E3779B97F4A7C15ull;
    std::string s;
    for (int i = 0; i < 6; ++i) {
        s += kDigits[x % 36];
        x /= 36;
    }
    return s;
}

}  // namespace

void setOutputFaultHookForTesting(OutputFaultHook hook) {
    const std::lock_guard lock(hookMutex);
    hookSet.store(static_cast<bool>(hook), std::memory_order_release);
    faultHook = std::move(hook);
}

void outputFaultPoint(OutputStep step, const std::string& path) {
    if (!hookSet.load(std::memory_order_acquire)) [[likely]]
        return;
    OutputFaultHook hook;
    {
        const std::lock_guard lock(hookMutex);
        hook = faultHook;
    }
    if (hook) hook(step, path);
}

int createFileBeside(const std::string& target, std::string& temp) {
    const std::string prefix = folderOf(target) + "/." + nameOf(target) + ".";
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = prefix + uniqueSuffix(attempt) + ".tmp";
        // 0666 as for any new file: the umask gives the target its usual permissions.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temp = candidate;
            return fd;
        }
        if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), target);
    }
    throw std::system_error(EEXIST, std::generic_category(), target);
}

std::string replacedPath(const std::string& path) {
    std::string p = path;
    // As many links as the system itself follows before it gives up (ELOOP).
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
        if (n < 0) return p;
        if (static_cast<size_t>(n) >= link.size()) continue;  // the link grew since lstat: read it again
        link.resize(static_cast<size_t>(n));
        p = link.front() == '/' ? link : folderOf(p) + "/" + link;
    }
    throw std::system_error(ELOOP, std::generic_category(), path);
}

void keepAttributesOf(const std::string& target, int fd) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // Another owner only where the system lets us (root); the group where we belong to it.
    // Neither failure stops the export: the page is then ours, as a new one would be.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
    }
    if (::fchmod(fd, st.st_mode & 0777) != 0) {
    }
}

void startWriteback(int fd, int64_t offset, size_t length) {
    if (length == 0) return;
    // Only a hint: where the system cannot, the final flush does all the work.
    (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

void flushFolderOf(const std::string& target) {
    const int fd = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace morvela::exporting

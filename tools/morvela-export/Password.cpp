// SPDX-License-Identifier: MIT
// The database password: from --password (seen by every user in the process list),
// from the first line of --password-file ("-": standard input), or from the
// environment's MORVELA_PASSWORD when neither option is given. The bytes read pass
// through buffers that are wiped before they go.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "data/jet/crypto/Primitives.h"
#include "tools/morvela-export/Commands.h"

namespace morvela::cli {

namespace {

// Longer than any password Access takes (Jet: 20 characters, Office encryption: 255),
// so a file of one long line (or /dev/zero) ends with a message, not a wait.
constexpr size_t kMaxLine = 4096;

struct WipedBuffer {
    std::array<char, kMaxLine + 1> bytes{};
    ~WipedBuffer() { jet::crypto::wipe(bytes.data(), bytes.size()); }
};

std::string firstLine(const std::string& path) {
    const bool standardInput = path == "-";
    const std::string shown = standardInput ? "standard input" : "'" + path + "'";
    const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw InputError("cannot read the password file " + shown + ": " + std::strerror(errno));
    WipedBuffer buffer;
    size_t n = 0;
    bool ended = false;
    int error = 0;
    // A byte at a time from standard input, so what follows the line stays there.
    while (n < buffer.bytes.size() && !ended) {
        const size_t want = standardInput ? 1 : buffer.bytes.size() - n;
        const ssize_t got = ::read(fd, buffer.bytes.data() + n, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        ended = std::memchr(buffer.bytes.data() + n, '\n', static_cast<size_t>(got)) != nullptr;
        n += static_cast<size_t>(got);
    }
    if (!standardInput) ::close(fd);
    if (error != 0) throw InputError("cannot read the password file " + shown + ": " + std::strerror(error));
    const char* end = static_cast<const char*>(std::memchr(buffer.bytes.data(), '\n', n));
    if (!end && n > kMaxLine)
        throw InputError("the first line of the password file " + shown + " is longer than " +
                         std::to_string(kMaxLine) + " bytes");
    size_t length = end ? static_cast<size_t>(end - buffer.bytes.data()) : n;
    if (end && length > 0 && buffer.bytes[length - 1] == '\r') --length;  // a line end made on Windows
    std::string password;
    password.reserve(length);
    password.assign(buffer.bytes.data(), length);
    return password;
}

}  // namespace

std::string databasePassword(const Args& args) {
    if (args.has("--password-file")) return firstLine(args.get("--password-file"));
    if (args.has("--password")) return args.get("--password");
    const char* fromEnvironment = std::getenv("MORVELA_PASSWORD");
    return fromEnvironment ? std::string(fromEnvironment) : std::string();
}

}  // namespace morvela::cli

// SPDX-License-Identifier: MIT
// The database password: from --password (seen by every user in the process list
// until the tool wipes it from there), from the first line of --password-file ("-":
// standard input; a terminal is asked without echo), or from the environment's
// MORVELA_PASSWORD when neither option is given. The bytes read pass through buffers
// that are wiped before they go.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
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

volatile std::sig_atomic_t caughtSignal = 0;
extern "C" void onSignalWhileHidden(int s) { caughtSignal = s; }

// A password typed at a terminal is asked for on standard error and not echoed. The
// terminal gets its echo back however the read ends: a signal that ends the tool
// (Ctrl-C) is held until the echo is back, then takes its course.
class HiddenTyping {
public:
    explicit HiddenTyping(int fd) : fd_(fd) {
        if (!::isatty(fd) || ::tcgetattr(fd, &saved_) != 0) return;
        struct sigaction hold {};
        hold.sa_handler = onSignalWhileHidden;  // no SA_RESTART: the read returns
        sigemptyset(&hold.sa_mask);
        for (size_t i = 0; i < kSignals.size(); ++i) {
            ::sigaction(kSignals[i], &hold, &previous_[i]);
            if (previous_[i].sa_handler == SIG_IGN) ::sigaction(kSignals[i], &previous_[i], nullptr);  // stays so
        }
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;  // the Enter still ends the line on the screen
        active_ = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
        if (!active_) restoreSignals();
        // Asked only now that the echo is off: keys typed at once are not shown.
        std::fputs("Password: ", stderr);
        std::fflush(stderr);
    }
    ~HiddenTyping() {
        if (!active_) return;
        ::tcsetattr(fd_, TCSADRAIN, &saved_);  // what was typed after the line stays
        restoreSignals();
        if (caughtSignal != 0) ::raise(caughtSignal);
    }
    HiddenTyping(const HiddenTyping&) = delete;
    HiddenTyping& operator=(const HiddenTyping&) = delete;
    bool active() const { return active_; }
    // A signal came while typing: the read gives up.
    bool interrupted() const { return active_ && caughtSignal != 0; }

private:
    static constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    void restoreSignals() {
        for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
    }
    int fd_;
    termios saved_{};
    bool active_ = false;
    std::array<struct sigaction, kSignals.size()> previous_{};
};

// Reads into buffer until a line end, the end of the input or a full buffer; the
// system's reason for a failed read, or 0.
int readLine(int fd, bool standardInput, WipedBuffer& buffer, size_t& n) {
    const HiddenTyping typing(fd);
    bool ended = false;
    // A byte at a time from standard input, so what follows the line stays there.
    while (n < buffer.bytes.size() && !ended && !typing.interrupted()) {
        // At a terminal the keys are waited for a moment at a time: a signal that came
        // just before the read would otherwise leave it waiting for good.
        if (typing.active()) {
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, 200);
            if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
            if (polled < 0) return errno;
        }
        const size_t want = standardInput ? 1 : buffer.bytes.size() - n;
        const ssize_t got = ::read(fd, buffer.bytes.data() + n, want);
        if (got < 0 && errno == EINTR && !typing.interrupted()) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        ended = std::memchr(buffer.bytes.data() + n, '\n', static_cast<size_t>(got)) != nullptr;
        n += static_cast<size_t>(got);
    }
    return 0;
}

std::string firstLine(const std::string& path) {
    const bool standardInput = path == "-";
    const std::string shown = standardInput ? "standard input" : "'" + path + "'";
    const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw InputError("cannot read the password file " + shown + ": " + std::strerror(errno));
    WipedBuffer buffer;
    size_t n = 0;
    const int error = readLine(fd, standardInput, buffer, n);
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

// SPDX-License-Identifier: MIT
// morvela-export: lists, dumps, exports and edits tables from the command line, on
// the same engine and writer as the desktop program.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tools/morvela-export/Commands.h"
#include "tools/morvela-export/Options.h"

namespace {

using namespace morvela::cli;

// A standard descriptor that the caller closed (cron, a daemon, `2>&-`) would be the
// next file opened, so that a message or the progress bar meant for it went into
// the document or the database. Each such descriptor is held by /dev/null, opened
// the wrong way round for its use: a write to a closed standard output still fails.
void holdClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held < 0 || held == fd) continue;
        ::dup2(held, fd);
        ::close(held);
    }
}

int usageError(const std::string& what) {
    std::fprintf(stderr, "morvela-export: %s\nTry 'morvela-export --help' for more information.\n", what.c_str());
    return kUsage;
}

int run(int argc, char** argv) {
    if (argc < 2) return usageError("no database given");
    Args args;
    Mode mode;
    try {
        args = parseArgs(argc, argv);
        if (args.has("--help")) {
            writeOut(helpText());
            return kOk;
        }
        if (args.has("--version")) {
            writeOut(versionText());
            return kOk;
        }
        mode = commandOf(args);
    } catch (const UsageError& e) {
        return usageError(e.what());
    }
    switch (mode) {
        case kListMode:
            return runList(args);
        case kDumpMode:
            return runDump(args);
        case kSetMode:
            return runSet(args);
        default:
            return runExport(args);
    }
}

}  // namespace

int main(int argc, char** argv) {
    holdClosedStandardDescriptors();
    int status;
    try {
        status = run(argc, argv);
    } catch (const OutputError& e) {
        std::fprintf(stderr, "morvela-export: %s\n", e.what());
        status = kFailed;
    } catch (const InputError& e) {
        std::fprintf(stderr, "morvela-export: %s\n", e.what());
        status = kFailed;
    }
    // What was buffered is written only now: a failure here is a failed command too.
    if (!closeStandardOutput() && status == kOk) status = kFailed;
    return status;
}

// SPDX-License-Identifier: MIT
// Running programs from a test: the built morvela-export (arguments quoted for the
// shell, standard output and error captured through files in a scratch folder), and
// any shell command with its output read through a pipe.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/Fixtures.h"

namespace morvela::testing {

struct CliRun {
    int status = -1;
    std::string out, err;
};

inline std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command; what it writes to standard output, and its exit status (-1
// when it could not be started or did not exit).
inline CliRun runShell(const std::string& command) {
    CliRun r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int raw = ::pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// The records of a reader's output, each ended by end (an unended tail is left out).
inline std::vector<std::string> recordsEndedBy(const std::string& out, char end) {
    std::vector<std::string> records;
    size_t start = 0;
    for (size_t i; (i = out.find(end, start)) != std::string::npos; start = i + 1)
        records.push_back(out.substr(start, i - start));
    return records;
}

// Runs the tool with args; scratch holds the captured streams while it runs. The tool
// reads input on standard input, and sees a MORVELA_PASSWORD only when environment
// ("NAME=value" each) sets one, not the one of whoever runs the tests.
inline CliRun runCli(const std::vector<std::string>& args, const std::filesystem::path& scratch,
                     const std::vector<std::string>& environment = {}, const std::string& input = "") {
    std::string command = "env -u MORVELA_PASSWORD";
    for (const auto& e : environment) command += " " + shellQuoted(e);
    command += " " + shellQuoted(cliPath());
    for (const auto& a : args) command += " " + shellQuoted(a);
    const std::filesystem::path in = scratch / "cli-stdin.txt", out = scratch / "cli-stdout.txt",
                                err = scratch / "cli-stderr.txt";
    std::ofstream(in, std::ios::binary) << input;
    command += " <" + shellQuoted(in.string()) + " >" + shellQuoted(out.string()) + " 2>" + shellQuoted(err.string());
    CliRun r;
    const int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readFile(out);
    r.err = readFile(err);
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

}  // namespace morvela::testing

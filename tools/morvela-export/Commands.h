// The command-line front end: one function per mode, sharing the argument reader.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "data/Engine.h"

namespace morvela::cli {

// Exit statuses: 0 success, 1 failure, 2 usage, 3 wrong password.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;
inline constexpr int kBadPassword = 3;

struct Args {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // "--name" and its value ("" for flags)
    bool has(const std::string& name) const;
    std::string get(const std::string& name, const std::string& fallback = "") const;
    std::vector<std::string> all(const std::string& name) const;
};

// Options that take a value; every other "--x" is a flag.
Args parseArgs(int argc, char** argv, const std::vector<std::string>& valued);

// DATABASE as given on the command line: an Access file, a folder, or a .dbf file
// standing for its folder. Opens it with --password and --codepage.
std::shared_ptr<Database> openDatabaseArg(const std::string& database, const Args& args);

// Prints an engine error and returns the exit status it calls for.
int reportEngineError(const EngineError& e);

int runList(const Args& args);
int runDump(const Args& args);
int runExport(const Args& args);
int runSet(const Args& args);

}  // namespace morvela::cli

// SPDX-License-Identifier: MIT
// The command-line front end: one function per command, sharing the argument reader.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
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

// A command line the tool cannot follow: exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Standard output refused bytes (a full disk, a closed pipe): exit status 1.
struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file the command was pointed at cannot be read (the password file): exit status 1.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes to standard output; throws OutputError with the system's reason.
void writeOut(std::string_view bytes);
// Flushes and closes standard output; false, with the reason on standard error, when
// that fails (what was written may not have arrived).
bool closeStandardOutput();

// DATABASE as given on the command line: an Access file, a folder, or a .dbf file
// standing for its folder. Opens it with --codepage and the password (see
// databasePassword), whose copies are wiped once the file is open.
std::shared_ptr<Database> openDatabaseArg(const std::string& database, const Args& args);

// The database password: --password-file's first line, --password, or else the
// environment's MORVELA_PASSWORD; "" when none is given. Throws InputError when the
// file cannot be read. The caller wipes the result after use.
std::string databasePassword(const Args& args);

// A column given by its position (counted from 0) or its name (any case); -1 when the
// recordset has no such column.
int columnIndex(Recordset& rs, const std::string& column);

// Whether s is UTF-8 that reads back as the same bytes.
bool validUtf8(const std::string& s);

// What a command line that names a column rs lacks is told: "no column X (...)".
std::string noSuchColumn(Recordset& rs, const std::string& column);

// Prints an engine error and returns the exit status it calls for.
int reportEngineError(const EngineError& e);

int runList(const Args& args);
int runDump(const Args& args);
int runExport(const Args& args);
int runSet(const Args& args);

}  // namespace morvela::cli

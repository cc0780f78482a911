// SPDX-License-Identifier: MIT
// The tool's options, as one table: what each is called, whether it takes a value,
// which commands take it and its line in --help. The parser and the help read this
// table only, so a new option is one more row.
#pragma once

#include <string>

#include "tools/morvela-export/Commands.h"

namespace morvela::cli {

// The commands, as bits, for the commands an option applies to.
enum Mode : unsigned {
    kExportMode = 1,
    kListMode = 2,
    kDumpMode = 4,
    kSetMode = 8,
    kEveryMode = kExportMode | kListMode | kDumpMode | kSetMode,
};

// Where an option's line stands in --help.
enum class HelpSection { Command, Common, Export, Set };

struct OptionSpec {
    const char* name;     // the form stored in Args: "--title", or "-o" for a short-only option
    const char* alias;    // a second spelling ("-h" for "--help"), or nullptr
    const char* value;    // the placeholder of its value in --help, nullptr for a flag
    unsigned modes;       // the commands that take it
    HelpSection section;  // the group it is listed in
    const char* help;     // a line or two, wrapped by --help
};

// The options and operands of argv, checked against the table: an unknown option, a
// missing value or a value given to a flag throws UsageError naming the option.
// "--" ends the options; "-5" and "-.5" are operands (numbers for --set).
Args parseArgs(int argc, char** argv);

// The command argv asks for: the one of --list, --dump, --set given, else the
// export. Two of them, or an option the command does not take, throw UsageError.
Mode commandOf(const Args& args);

std::string helpText();
std::string versionText();

}  // namespace morvela::cli

// morvela-export: lists, dumps, exports and edits tables from the command line, on
// the same engine and writer as the desktop program.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/morvela-export/Commands.h"

namespace {

const char* kUsageText =
    "usage:\n"
    "  morvela-export --list DATABASE [--password PW] [--codepage N]\n"
    "  morvela-export --dump DATABASE TABLE [--password PW] [--codepage N]\n"
    "  morvela-export DATABASE TABLE -o OUT [--password PW] [--codepage N] [--title T] [--rows N]\n"
    "                 [--columns I,J,...] [--header I=TEXT]... [--link I]... [--no-link I]... [--force]\n"
    "                 [--encoding utf-8] [--html5]\n"
    "  morvela-export --set DATABASE TABLE ROW COLUMN VALUE|--null [--password PW] [--codepage N]\n"
    "DATABASE is an Access file, a folder of .dbf tables, or a .dbf file (standing for its folder).\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace morvela::cli;
    const std::vector<std::string> valued = {"--password", "--codepage", "-o", "--title", "--rows",
                                             "--columns", "--header", "--link", "--no-link", "--encoding"};
    Args args;
    try {
        args = parseArgs(argc, argv, valued);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morvela-export: %s\n%s", e.what(), kUsageText);
        return kUsage;
    }
    if (args.has("--help") || argc < 2) {
        std::fputs(kUsageText, argc < 2 ? stderr : stdout);
        return argc < 2 ? kUsage : kOk;
    }
    if (args.has("--list")) return runList(args);
    if (args.has("--dump")) return runDump(args);
    if (args.has("--set")) return runSet(args);
    return runExport(args);
}

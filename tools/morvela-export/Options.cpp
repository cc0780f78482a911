// SPDX-License-Identifier: MIT
#include "tools/morvela-export/Options.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

#include "data/text/CodePage.h"
#include "data/text/CodePageTables.h"
#include "data/text/Utf.h"

#ifndef MORVELA_VERSION
#error "MORVELA_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace morvela::cli {

namespace {

using enum HelpSection;

// Within a section, --help prints the rows in the order they stand here. findOption returns the
// first match, so no name or alias may occur twice. The name is the key stored in Args, so the
// spellings in args.has and args.get elsewhere must be the ones in the first column, not an alias.
constexpr OptionSpec kOptions[] = {
    {"--list", nullptr, nullptr, kListMode, Command,
     "print the names of DATABASE's user tables, one a line; hidden tables (the values of an Access file's "
     "complex columns) follow, each name followed by a tab and \"(hidden)\""},
    {"--dump", nullptr, nullptr, kDumpMode, Command,
     "print TABLE as JSON: its columns, its row count and its rows, numbers and dates as exact strings"},
    {"--set", nullptr, nullptr, kSetMode, Command,
     "set the value in COLUMN of record ROW (counted from 0), written to the file as the grid does"},

    {"--help", "-h", nullptr, kEveryMode, Common, "show this help and exit"},
    {"--version", "-V", nullptr, kEveryMode, Common, "show the version and exit"},
    {"--password", nullptr, "PW", kEveryMode, Common,
     "the database password of an Access file; other users of the machine see it in the process list until "
     "the tool has read it, so prefer --password-file or MORVELA_PASSWORD"},
    {"--password-file", nullptr, "FILE", kEveryMode, Common,
     "read the password from the first line of FILE (\"-\": standard input); a terminal is asked, and the "
     "password typed is not shown"},
    {"--codepage", nullptr, "N", kEveryMode, Common,
     "read text in code page N, not the file's own (dBase, FoxPro and Access 97 files)"},

    {"-o", nullptr, "OUT", kExportMode, Export,
     "write the document to OUT (\".html\" added unless it ends in .htm or .html or names a device or a pipe); \"-\" "
     "is standard output"},
    {"--title", nullptr, "TEXT", kExportMode, Export, "the title and every table's caption (default Morvela)"},
    {"--rows", nullptr, "N", kExportMode, Export,
     "records per HTML table, each with the caption and header row (default: all in one table)"},
    {"--columns", nullptr, "I,J,...", kExportMode, Export,
     "write only these columns, in the table's order (default: all; \"\" writes an empty file)"},
    {"--header", nullptr, "I=TEXT", kExportMode, Export, "the header of column I (default: its name); repeatable"},
    {"--link", nullptr, "I", kExportMode, Export,
     "make column I a hyperlink column: web, mail and relative addresses become links; repeatable"},
    {"--no-link", nullptr, "I", kExportMode, Export,
     "column I as plain text (text columns whose first value starts with \"http://\" start as links)"},
    {"--force", nullptr, nullptr, kExportMode, Export, "replace OUT if it exists (never a read-only file)"},
    {"--progress", nullptr, nullptr, kExportMode, Export,
     "show a progress bar on standard error (default: above 10000 records into a file, on a terminal)"},
    {"--no-progress", nullptr, nullptr, kExportMode, Export, "never show the progress bar"},
    {"--encoding", nullptr, "NAME", kExportMode, Export,
     "utf-8: the same document in UTF-8 (default gb2312, code page 936, with numeric references)"},
    {"--html5", nullptr, nullptr, kExportMode, Export,
     "write HTML5: a doctype, every element closed, CSS instead of align (tidy reports no errors)"},

    {"--null", nullptr, nullptr, kSetMode, Set, "set the value to Null; VALUE is then left out"},
};

// Matches the whole spelling, so a shortened "--tit" is not found. The result points into kOptions
// and stays valid for the whole run; nullptr means that no row has this name or alias.
const OptionSpec* findOption(std::string_view name) {
    for (const auto& o : kOptions)
        if (name == o.name || (o.alias && name == o.alias)) return &o;
    return nullptr;
}

// The three command strings must equal their rows in kOptions, because commandOf looks them up in
// Args. "the export" is no option and serves only in messages.
std::string commandName(Mode mode) {
    switch (mode) {
        case kListMode:
            return "--list";
        case kDumpMode:
            return "--dump";
        case kSetMode:
            return "--set";
        default:
            return "the export";
    }
}

// "  -h, --help", "  --password PW", then the help wrapped at 80 columns.
void appendOptionLines(const OptionSpec& o, std::string& out) {
    // The help text starts after 26 characters, and a line holds at most 80.
    constexpr size_t kHelpColumn = 26, kWidth = 80;
    std::string line = "  ";
    if (o.alias) line += std::string(o.alias) + ", ";
    line += o.name;
    if (o.value) line += " " + std::string(o.value);
    // At least two spaces part the label from its help. "  --password-file FILE" has 22 characters
    // and 22 + 2 = 24 fits; a label of 25 or more gets its own line, and the help begins on the
    // next.
    if (line.size() + 2 > kHelpColumn) {
        out += line + "\n";
        line.clear();
    }
    // This can only pad: the line is empty here or at most 24 characters long.
    line.resize(kHelpColumn, ' ');
    const std::string_view help = o.help;
    for (size_t at = 0; at < help.size();) {
        // After the last word find returns npos; min turns it into the end of the text, and the
        // step past it ends the loop.
        const size_t end = std::min(help.find(' ', at), help.size());
        const std::string_view word = help.substr(at, end - at);
        // A line longer than kHelpColumn already holds a word. Without that condition, a word too
        // wide for the column would first push out a blank line. The 1 is the space before the
        // word: at 75 characters a word of 4 makes exactly 80 and stays, one of 5 wraps.
        if (line.size() > kHelpColumn && line.size() + 1 + word.size() > kWidth) {
            out += line + "\n";
            line.assign(kHelpColumn, ' ');
        }
        if (line.size() > kHelpColumn) line += ' ';
        line += word;
        at = end + 1;
    }
    // The loop writes a line only when the next word does not fit, so the last one is still
    // pending.
    out += line + "\n";
}

// The title brings its own line breaks. Rows of one section need not be neighbours in kOptions,
// since the whole table is searched for each section.
void appendSection(HelpSection section, const char* title, std::string& out) {
    out += title;
    for (const auto& o : kOptions)
        if (o.section == section) appendOptionLines(o, out);
}

// The code pages the readers have tables for, wrapped to the help's width.
std::string codePageList() {
    std::vector<int> numbers;
    for (size_t i = 0; i < text::tables::kPackedCodePageCount; ++i)
        numbers.push_back(text::tables::kPackedCodePages[i].number);
    // Sorted here, so the help does not depend on the order of the packed table.
    std::sort(numbers.begin(), numbers.end());
    std::string out = "  ";
    // Offset in out of the current line's first character; out.size() - lineStart is that line's
    // length, indent included.
    size_t lineStart = 0;
    for (const int n : numbers) {
        const std::string s = std::to_string(n);
        // The 1 is the space between numbers: a line of 75 takes a number of four digits (75 + 4 +
        // 1 = 80), while one of five digits starts a new line.
        if (out.size() - lineStart + s.size() + 1 > 80) {
            out += "\n  ";
            // Steps back over the two spaces just added, so that the indent counts towards the new
            // line's length.
            lineStart = out.size() - 2;
        } else if (out.size() - lineStart > 2) {
            // Reached only when the line holds more than its indent, so the first number of a line
            // gets no extra space.
            out += ' ';
        }
        out += s;
    }
    return out + "\n";
}

// The process list (ps, /proc/PID/cmdline) shows the arguments as they stand in
// memory: the password's bytes are overwritten once copied, so that other users can
// see it only in the moment between the start and the reading of the arguments.
void hideFromProcessList(char* value) { std::memset(value, 0, std::strlen(value)); }

// --codepage is a number of the table of code pages; anything else would reach the
// connect text as it stands.
void checkCodePage(const Args& args) {
    if (!args.has("--codepage")) return;
    const std::string n = args.get("--codepage");
    // Digits alone, five at most, keep std::stoi from throwing: the largest value is 99999. A
    // sign, a space or an empty value is refused here.
    const bool digits = !n.empty() && n.size() <= 5 && n.find_first_not_of("0123456789") == std::string::npos;
    // stoi runs only when digits is true, so the order of the two conditions matters.
    if (!digits || !text::CodePage::get(std::stoi(n)))
        throw UsageError("--codepage takes one of the code pages that --help lists, not " + n);
}

// Names and values reach the engine as text, read as UTF-8: a byte that starts no
// UTF-8 character (a name typed in a GBK terminal) would become U+FFFD, and be looked
// for, or written into the file, as such.
void checkText(const Args& args) {
    const char* kRead = " is not valid UTF-8; names and values on the command line are read as UTF-8";
    // Starts at 1 because operand 0 is DATABASE, a path, which this check leaves out.
    for (size_t i = 1; i < args.positional.size(); ++i)
        if (!validUtf8(args.positional[i])) throw UsageError("'" + args.positional[i] + "'" + kRead);
    // Only the options listed here have their values checked; the name of the document, -o, is
    // checked by outRefusal in the export.
    for (const auto& [name, value] : args.options)
        for (const char* textual : {"--title", "--header", "--columns", "--link", "--no-link"})
            if (name == textual && !validUtf8(value)) throw UsageError("the value of " + name + kRead);
}

}  // namespace

// One pass over argv. Options and operands may be mixed, and each group keeps its order; repeated
// options are all kept, which --header needs and progressShown relies on to let the last one win.
// Whether the options suit the command is left to commandOf.
Args parseArgs(int argc, char** argv) {
    Args args;
    bool onlyOperands = false;
    for (int i = 1; i < argc; ++i) {
        // A copy, so a password cut from it survives when its bytes in argv are overwritten.
        const std::string a = argv[i];
        // "-5" and "-.5" are values (a number for --set), not options.
        const bool negativeNumber =
            a.size() >= 2 && a[0] == '-' && (std::isdigit(static_cast<unsigned char>(a[1])) || a[1] == '.');
        // A lone "-" and an empty argument are operands too. Since this test comes before the one
        // for "--", a second "--" is an operand as well.
        if (onlyOperands || a.size() < 2 || a[0] != '-' || negativeNumber) {
            args.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyOperands = true;
            continue;
        }
        const bool longForm = a.rfind("--", 0) == 0;
        std::string name = a;
        std::optional<std::string> value;
        // Only the first "=" splits: "--header=0=Name" gives the value "0=Name". The short form
        // has no "=" syntax, so "-o=x" gives the value "=x".
        if (const auto eq = a.find('='); longForm && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        } else if (!longForm && a.size() > 2) {  // "-oOUT", as getopt reads it
            name = a.substr(0, 2);
            value = a.substr(2);
        }
        const OptionSpec* spec = findOption(name);
        // Short flags cannot be joined: "-hV" finds -h with the value "V" and is reported whole as
        // unknown. A long flag with a value, such as "--html5=x", passes on to the next test,
        // which has its own message.
        if (!spec || (value && !spec->value && !longForm))
            throw UsageError("unknown option " + (spec || !longForm ? a : name) +
                             " (an operand that starts with \"-\" goes after \"--\")");
        if (value && !spec->value) throw UsageError("option " + name + " takes no value");
        // The next argument is taken whatever it looks like, so "-o -" and --columns "" work, and
        // "--title --rows" makes "--rows" the title.
        if (spec->value && !value) {
            if (i + 1 >= argc) throw UsageError("option " + name + " needs a value (" + spec->value + ")");
            value = argv[++i];
            // The string_view makes this compare characters; two plain char pointers would compare
            // addresses. The value is already copied when its bytes are cleared.
            if (spec->name == std::string_view("--password")) hideFromProcessList(argv[i]);
        } else if (value && spec->name == std::string_view("--password")) {
            // Clears only the value: in "--password=abc" 14 - 3 = 11 is the offset of "a", and the
            // option's name stays readable.
            hideFromProcessList(argv[i] + (a.size() - value->size()));
        }
        // Stores the table's name, not the typed one, so "-h" is found as "--help". A flag is
        // stored with an empty value.
        args.options.emplace_back(spec->name, value.value_or(""));
    }
    return args;
}

// Expects Args from parseArgs. The first check that fails decides the message: two commands, two
// passwords, the code page, options of another command, then the encoding of the text.
Mode commandOf(const Args& args) {
    Mode mode = kExportMode;
    for (const Mode m : {kListMode, kDumpMode, kSetMode}) {
        if (!args.has(commandName(m))) continue;
        // kExportMode means that no command has been found yet. Giving the same command twice is
        // no conflict, as each is looked up once.
        if (mode != kExportMode)
            throw UsageError(commandName(mode) + " and " + commandName(m) + " are two commands; give one");
        mode = m;
    }
    if (args.has("--password") && args.has("--password-file"))
        throw UsageError("--password and --password-file are two passwords; give one");
    checkCodePage(args);
    for (const auto& [name, value] : args.options) {
        // Not nullptr, because parseArgs stores only names taken from the table.
        const OptionSpec* spec = findOption(name);
        // Command options were settled by the loop above. For the others the bits decide: --title
        // has modes 1, and 1 & 2 is 0 under --list, so it is refused as being for the export.
        if (spec->section == HelpSection::Command || (spec->modes & mode) != 0) continue;
        std::string takers;
        for (const Mode m : {kExportMode, kListMode, kDumpMode, kSetMode})
            if (spec->modes & m) takers += (takers.empty() ? "" : " and ") + commandName(m);
        throw UsageError("option " + name + " is for " + takers + ", not for " + commandName(mode));
    }
    checkText(args);
    return mode;
}

std::string helpText() {
    std::string out =
        "Usage:\n"
        "  morvela-export [OPTION...] DATABASE TABLE -o OUT\n"
        "  morvela-export --list [OPTION...] DATABASE\n"
        "  morvela-export --dump [OPTION...] DATABASE TABLE\n"
        "  morvela-export --set [OPTION...] DATABASE TABLE ROW COLUMN VALUE\n"
        "  morvela-export --set --null [OPTION...] DATABASE TABLE ROW COLUMN\n"
        "\n"
        "Writes TABLE as the HTML document that Morvela's export writes (code page 936),\n"
        "lists the tables, prints a table as JSON, or changes one value.\n"
        "DATABASE is an Access file (.mdb, .accdb), a folder of dBase/FoxPro tables, or a\n"
        ".dbf file standing for its folder; TABLE is a name that --list prints.\n";
    // Each HelpSection needs its call here; the options of a section without one would be accepted
    // but not listed.
    appendSection(HelpSection::Command, "\nCommands (without one: the export):\n", out);
    appendSection(HelpSection::Common, "\nOptions:\n", out);
    appendSection(HelpSection::Export, "\nExport options:\n", out);
    appendSection(HelpSection::Set, "\n--set options:\n", out);
    out +=
        "\n"
        "Columns (COLUMN, and I in --columns, --header, --link, --no-link) are numbers\n"
        "counted from 0 in the table's field order, or names (in any case); a number\n"
        "that is a column's position is taken as the position.\n"
        "\n"
        "Code pages that --codepage takes:\n" +
        codePageList() +
        "\n"
        "An argument that starts with \"-\" is an option, except a negative number: put\n"
        "\"--\" before an operand such as a VALUE, TABLE or file name that starts with\n"
        "\"-\". Every argument after \"--\" is an operand, so give the options first. An\n"
        "option's value may also follow \"=\" (--title=-x).\n"
        "\n"
        "Without --password or --password-file, the password is taken from the\n"
        "environment variable MORVELA_PASSWORD when it is set.\n"
        "\n"
        "Names and values on the command line are read as UTF-8, and --list, --dump and\n"
        "the messages are written in UTF-8, whatever the locale. The export to a file\n"
        "prints \"N records written to OUT\" on standard output; messages go to standard\n"
        "error.\n"
        "\n"
        "Exit status: 0 done, 1 failed (a message says why), 2 bad usage, 3 the database\n"
        "password is missing or wrong. A table without records is not exported (1).\n"
        "\n"
        "Examples:\n"
        "  morvela-export school.mdb Students -o students.html --title \"Class of 1998\" \\\n"
        "                 --rows 50 --columns 0,Name,3 --link Homepage\n"
        "  morvela-export --list ~/foxpro/shop\n"
        "  morvela-export --dump ~/foxpro/shop/stock.dbf stock > stock.json\n"
        "  morvela-export --set school.mdb Students 4 Remark -- \"-see below-\"\n";
    return out;
}

// MORVELA_VERSION must expand to a quoted string, or this does not compile.
std::string versionText() { return std::string("morvela-export ") + MORVELA_VERSION + "\n"; }

}  // namespace morvela::cli

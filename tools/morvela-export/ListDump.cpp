// --list and --dump: the table names as the main window lists them (and the hidden
// ones, marked), and a table's
// contents in the canonical forms of the fixtures' expected files.
#include <cstdio>

#include "data/text/DumpForm.h"
#include "data/text/Utf.h"
#include "tools/morvela-export/Commands.h"

namespace morvela::cli {

int runList(const Args& args) {
    if (args.positional.size() != 1) {
        std::fputs("morvela-export: --list takes one DATABASE\n", stderr);
        return kUsage;
    }
    try {
        auto db = openDatabaseArg(args.positional[0], args);
        for (const auto& tb : db->TableDefs()) {
            if (tb->Name().compare(0, 4, u"MSys") == 0) continue;
            // Hidden tables (the values of Access's complex columns) are marked; the main
            // window leaves them out.
            std::printf("%s%s\n", text::toUtf8(tb->Name()).c_str(), tb->IsSystemObject() ? "\t(hidden)" : "");
        }
        db->Close();
    } catch (const EngineError& e) {
        return reportEngineError(e);
    }
    return kOk;
}

int runDump(const Args& args) {
    if (args.positional.size() != 2) {
        std::fputs("morvela-export: --dump takes DATABASE and TABLE\n", stderr);
        return kUsage;
    }
    try {
        auto db = openDatabaseArg(args.positional[0], args);
        const std::u16string table = text::fromUtf8(args.positional[1]);
        auto rs = db->OpenRecordset(table);
        std::string out;
        text::dumpTable(*rs, table, out);
        std::fwrite(out.data(), 1, out.size(), stdout);
        db->Close();
    } catch (const EngineError& e) {
        return reportEngineError(e);
    }
    return std::fflush(stdout) == 0 ? kOk : kFailed;
}

}  // namespace morvela::cli

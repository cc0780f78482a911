// SPDX-License-Identifier: MIT
// --list and --dump: the table names as the main window lists them (and the hidden ones,
// marked), and a table's contents in the canonical forms of the fixtures' expected files.
// Both write through writeOut, so a full disk or a closed pipe ends them with a message
// and status 1.
#include <cstdio>

#include "data/text/DumpForm.h"
#include "data/text/Utf.h"
#include "export/PartWriter.h"
#include "tools/morvela-export/Commands.h"
#include "tools/morvela-export/RowStream.h"

namespace morvela::cli {

int runList(const Args& args) {
    if (args.positional.size() != 1) {
        std::fputs("morvela-export: --list takes one DATABASE\n", stderr);
        return kUsage;
    }
    try {
        auto db = openDatabaseArg(args.positional[0], args);
        std::string names;
        for (const auto& tb : db->TableDefs()) {
            if (tb->Name().compare(0, 4, u"MSys") == 0) continue;
            // Hidden tables (the values of Access's complex columns) are marked; the main
            // window leaves them out.
            names += text::toUtf8(tb->Name()) + (tb->IsSystemObject() ? "\t(hidden)\n" : "\n");
        }
        db->Close();
        writeOut(names);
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
        // The head carries the row count, so the rows are counted first (page headers
        // and slot tables only), then read once, in order, and written as they go.
        const int64_t counted = rs->CountedRecords();
        std::string head;
        text::dumpHead(*rs, table, counted, head);
        writeOut(head);
        const int64_t rows = streamRows(*rs, exporting::defaultPartWorkers());
        if (rows != counted) {
            std::fprintf(stderr,
                         "morvela-export: the table changed while it was read: %lld rows counted, %lld read; the "
                         "dump is not whole\n",
                         static_cast<long long>(counted), static_cast<long long>(rows));
            return kFailed;
        }
        std::string end;
        text::dumpEnd(end);
        writeOut(end);
        db->Close();
    } catch (const EngineError& e) {
        return reportEngineError(e);
    }
    return kOk;
}

}  // namespace morvela::cli

// SPDX-License-Identifier: MIT
// --set: changes one value of one record, for scripts, exactly as an edit in the grid
// does (the same conversion of the text, the same refusals and messages).
#include <cstdio>
#include <string>

#include "data/text/Utf.h"
#include "data/text/ValueParse.h"
#include "tools/morvela-export/Commands.h"

namespace morvela::cli {

namespace {

// Eighteen digits at most keep the number below 10^18, which fits int64_t, so std::stoll in runSet
// cannot go out of range. Empty text, a sign or a space is refused too.
bool allDigits(const std::string& s) {
    if (s.empty() || s.size() > 18) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

int usage(const char* what) {
    std::fprintf(
        stderr,
        "morvela-export: %s\n"
        "usage: morvela-export --set DATABASE TABLE ROW COLUMN VALUE|--null [--password PW | --password-file FILE] "
        "[--codepage N]\n"
        "(put -- before a VALUE that starts with \"-\"; see morvela-export --help)\n",
        what);
    return kUsage;
}

}  // namespace

int runSet(const Args& args) {
    const std::vector<std::string>& pos = args.positional;
    const bool setNull = args.has("--null");
    // With --null there is no VALUE, so pos[4] exists only when setNull is false; the conversion
    // below relies on this.
    if (pos.size() != (setNull ? 4u : 5u))
        return usage(setNull ? "--set --null takes DATABASE TABLE ROW COLUMN"
                             : "--set takes DATABASE TABLE ROW COLUMN VALUE (or --null)");
    if (!allDigits(pos[2])) return usage("ROW must be a record number counted from 0");
    const int64_t row = std::stoll(pos[2]);

    try {
        auto db = openDatabaseArg(pos[0], args);
        auto rs = db->OpenRecordset(text::fromUtf8(pos[1]));
        const int i = columnIndex(*rs, pos[3]);
        if (i < 0) {
            std::fprintf(stderr, "morvela-export: %s\n", noSuchColumn(*rs, pos[3]).c_str());
            return kUsage;
        }
        Field* field = &rs->Fields()(i);
        // ROW counts from 0: in a table of 3 rows, 2 is the last record, and 3 gives the "there is
        // no row 3" message.
        rs->Move(row);
        if (rs->Eof() || rs->Bof()) {
            const int64_t n = rs->CountedRecords();
            throw EngineError(err::NoCurrentRecord, "there is no row " + pos[2] + ": the table has " +
                                                        std::to_string(n) + (n == 1 ? " row" : " rows") +
                                                        ", counted from 0");
        }
        // Converted before Edit, so a text refused with an exception leaves no edit begun on the
        // record.
        const Value value = setNull ? Value(Null{}) : text::parseValueText(text::fromUtf8(pos[4]), field->Info());
        rs->Edit();
        field->SetValue(value);
        rs->Update();
        // Closed inside the try, so an EngineError thrown here is reported and kOk is not
        // returned.
        db->Close();
    } catch (const EngineError& e) {
        return reportEngineError(e);
    }
    return kOk;
}

}  // namespace morvela::cli

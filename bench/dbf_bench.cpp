// SPDX-License-Identifier: MIT
// Reads a whole FoxPro table through the engine, as the export does: open the folder,
// count the records (MoveLast), then every value of every record from the first.
// Usage: dbf_bench TABLE.DBF
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "data/Engine.h"
#include "data/text/Utf.h"

using namespace morvela;

namespace {

// Folds a value into a checksum so the reads cannot be optimised away.
uint64_t fold(const Value& v) {
    // Text adds its length plus its first UTF-16 unit, so "AB" gives 2 + 65 = 67 and an empty
    // string 0.
    if (const auto* s = v.get<std::u16string>()) return s->size() + (s->empty() ? 0 : (*s)[0]);
    // Going through int64_t keeps negatives defined: -1.5 truncates to -1 and then wraps modulo
    // 2^64, where a direct cast to uint64_t would be undefined.
    if (const auto* d = v.get<double>()) return static_cast<uint64_t>(static_cast<int64_t>(*d));
    if (const auto* d = v.get<Date>()) return static_cast<uint64_t>(static_cast<int64_t>(d->days));
    if (const auto* b = v.get<bool>()) return *b ? 1 : 2;
    if (const auto* b = v.get<Bytes>()) return b->size();
    // Null gives 3; a value of a type not tested above gives 4 whatever it holds.
    return v.isNull() ? 3 : 4;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dbf_bench TABLE.DBF\n");
        return 2;
    }
    const std::filesystem::path table(argv[1]);
    const std::string folder = table.parent_path().string() + "/";
    // The folder is opened as the database and the file's stem names the table in it, so ITEMS.DBF
    // is opened as ITEMS.
    const std::u16string name = text::fromUtf8(table.stem().string());
    try {
        const auto start = std::chrono::steady_clock::now();
        auto db = DBEngine::Workspaces(0)->OpenDatabase(folder, false, false, "FoxPro 2.6");
        auto rs = db->OpenRecordset(name);
        rs->MoveLast();
        const int32_t count = rs->RecordCount();
        // Without this return to the first record the loop below would start at the last one, and
        // the tally would not match the count.
        rs->MoveFirst();
        const auto counted = std::chrono::steady_clock::now();
        auto& fields = rs->Fields();
        const int n = fields.Count();
        uint64_t sum = 0;
        int64_t records = 0, values = 0;
        for (; !rs->Eof(); rs->MoveNext()) {
            for (int i = 0; i < n; ++i) sum += fold(fields(i).Value());
            values += n;
            ++records;
        }
        db->Close();
        // Both durations run from the same start, so the total includes opening, counting and
        // closing.
        const auto end = std::chrono::steady_clock::now();
        const double countSeconds = std::chrono::duration<double>(counted - start).count();
        const double total = std::chrono::duration<double>(end - start).count();
        std::printf("records %d (read %lld), values %lld, checksum %llu\n", count, static_cast<long long>(records),
                    static_cast<long long>(values), static_cast<unsigned long long>(sum));
        std::printf("open+count %.3f s, total %.3f s\n", countSeconds, total);
        // A tally that differs from RecordCount fails the run, with the same status 1 as an engine
        // error.
        return records == count ? 0 : 1;
    } catch (const EngineError& e) {
        std::fprintf(stderr, "dbf_bench: %s (error %d)\n", e.what(), e.number());
        return 1;
    }
}

// SPDX-License-Identifier: MIT
// Reads a large Access table through the engine, as the program does.
//   mdb_bench count FILE [TABLE]   open the file and the table, MoveLast, RecordCount
//   mdb_bench read FILE [TABLE]    open, then every value of every row from the first
// TABLE defaults to Table3 (the table the benchmark generator fills). Prints its own
// timing; the suite measures time and peak memory around it.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "data/Engine.h"
#include "data/text/Utf.h"

using namespace morvela;

namespace {

// Folds a value into a checksum so the reads cannot be optimised away.
uint64_t fold(const Value& v) {
    if (const auto* s = v.get<std::u16string>()) return s->size() + (s->empty() ? 0 : (*s)[0]);
    if (const auto* d = v.get<double>()) return static_cast<uint64_t>(*d);
    if (const auto* d = v.get<Date>()) return static_cast<uint64_t>(d->days);
    if (const auto* c = v.get<Currency>()) return static_cast<uint64_t>(c->scaled);
    if (const auto* i = v.get<int32_t>()) return static_cast<uint64_t>(*i);
    if (const auto* i = v.get<int16_t>()) return static_cast<uint64_t>(*i);
    if (const auto* b = v.get<bool>()) return *b ? 1 : 2;
    if (const auto* b = v.get<Bytes>()) return b->size();
    return v.isNull() ? 3 : 4;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "count") != 0 && std::strcmp(argv[1], "read") != 0)) {
        std::fprintf(stderr, "usage: mdb_bench count|read FILE [TABLE]\n");
        return 2;
    }
    const bool countOnly = std::strcmp(argv[1], "count") == 0;
    const std::u16string name = text::fromUtf8(argc > 3 ? argv[3] : "Table3");
    try {
        const auto start = std::chrono::steady_clock::now();
        auto db = DBEngine::Workspaces(0)->OpenDatabase(argv[2], false, false, ";pwd=");
        auto rs = db->OpenRecordset(name);
        if (countOnly) {
            rs->MoveLast();
            const int32_t count = rs->RecordCount();
            db->Close();
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("records %d, open+count %.3f s\n", count, s);
            return 0;
        }
        auto& fields = rs->Fields();
        const int n = fields.Count();
        uint64_t sum = 0;
        int64_t records = 0;
        for (; !rs->Eof(); rs->MoveNext()) {
            for (int i = 0; i < n; ++i) sum += fold(fields(i).Value());
            ++records;
        }
        db->Close();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("records %lld, values %lld, checksum %llu, read %.3f s\n", static_cast<long long>(records),
                    static_cast<long long>(records * n), static_cast<unsigned long long>(sum), s);
        return 0;
    } catch (const EngineError& e) {
        std::fprintf(stderr, "mdb_bench: %s (error %d)\n", e.what(), e.number());
        return 1;
    }
}

// Random edits of a large Access table through the recordset, as the grid makes them.
//   edit_bench FILE EDITS [SEED] [TABLE]
// Half the edits make a text value longer (a few characters, within the column's size),
// half give the memo column a new value of 1 to 100 KB (Chinese text, two bytes a
// character as stored). Rows are chosen at random over the whole table. Prints the cost
// per edit (mean and median of the edits alone, the open and count excluded), the file's
// growth and the bytes the new values need (memo values whole, text values their growth).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "data/Engine.h"
#include "data/text/Utf.h"

using namespace morvela;

namespace {

uint64_t fileSize(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: edit_bench FILE EDITS [SEED] [TABLE]\n");
        return 2;
    }
    const int edits = std::atoi(argv[2]);
    const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1;
    const std::u16string table = text::fromUtf8(argc > 4 ? argv[4] : "Table3");
    try {
        const uint64_t before = fileSize(argv[1]);
        auto db = DBEngine::Workspaces(0)->OpenDatabase(argv[1], false, false, ";pwd=");
        auto rs = db->OpenRecordset(table);
        rs->MoveLast();
        const int64_t rows = rs->RecordCount();
        auto& fields = rs->Fields();
        std::vector<int> texts;
        int memo = -1;
        for (int i = 0; i < fields.Count(); ++i) {
            const FieldInfo& info = fields(i).Info();
            if (info.type == DataType::Text) texts.push_back(i);
            if (info.type == DataType::Memo && memo < 0) memo = i;
        }
        if (texts.empty() || memo < 0 || rows == 0) {
            std::fprintf(stderr, "edit_bench: the table needs a text and a memo column and rows\n");
            return 1;
        }
        std::mt19937 random(seed);
        std::vector<double> costs;
        uint64_t need = 0;
        int textEdits = 0, memoEdits = 0;
        for (int e = 0; e < edits; ++e) {
            const int64_t row = static_cast<int64_t>(random() % static_cast<uint64_t>(rows));
            const bool isMemo = (random() & 1) != 0;
            Value v;
            size_t grown = 0;
            int field = memo;
            if (isMemo) {
                const size_t bytes = 1024 + random() % (99 * 1024);
                std::u16string s(bytes / 2, u'\0');
                for (auto& c : s) c = static_cast<char16_t>(0x4E00 + random() % 0x5000 + 1);
                for (auto& c : s)
                    if ((c & 0xFF) == 0) ++c;
                v = s;
                grown = 2 * s.size();
            } else {
                field = texts[random() % texts.size()];
                rs->MoveFirst();
                rs->Move(row);
                const Value old = fields(field).Value();
                std::u16string s = old.is<std::u16string>() ? old.as<std::u16string>() : std::u16string();
                const size_t room = static_cast<size_t>(fields(field).Info().size);
                const size_t add = std::min<size_t>(1 + random() % 8, room > s.size() ? room - s.size() : 0);
                if (add == 0) s.resize(room / 2);  // full: a shorter value, so the next edits can grow it
                for (size_t i = 0; i < add; ++i) s += static_cast<char16_t>(u'a' + random() % 26);
                v = s;
                grown = 2 * add;
            }
            const auto start = std::chrono::steady_clock::now();
            rs->MoveFirst();
            rs->Move(row);
            rs->Edit();
            fields(field).SetValue(v);
            rs->Update();
            costs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            need += grown;
            ++(isMemo ? memoEdits : textEdits);
        }
        db->Close();
        const uint64_t after = fileSize(argv[1]);
        double total = 0;
        for (const double c : costs) total += c;
        std::sort(costs.begin(), costs.end());
        const double mean = costs.empty() ? 0 : total / static_cast<double>(costs.size());
        const double median = costs.empty() ? 0 : costs[costs.size() / 2];
        const double growth = static_cast<double>(after - before);
        std::printf("rows %lld, edits %d (text %d, memo %d), mean %.3f ms, median %.3f ms, growth %llu bytes, "
                    "values need %llu bytes, growth/need %.3f\n",
                    static_cast<long long>(rows), edits, textEdits, memoEdits, mean * 1e3, median * 1e3,
                    static_cast<unsigned long long>(after - before), static_cast<unsigned long long>(need),
                    need ? growth / static_cast<double>(need) : 0.0);
        return 0;
    } catch (const EngineError& e) {
        std::fprintf(stderr, "edit_bench: %s (error %d)\n", e.what(), e.number());
        return 1;
    }
}

// SPDX-License-Identifier: MIT
// Random edits of large Access tables through the recordset, as the grid makes them.
//   edit_bench EDITS SEED FILE... (table Table3 of each)
// Half the edits make a text value longer (a few characters, within the column's size),
// half give the memo column a new value of 1 to 100 KB (Chinese text, two bytes a
// character as stored). Rows are chosen at random over the whole table. The files are
// edited in turn, edit i of each before edit i + 1 of any, so that they share whatever
// the disk does meanwhile. Prints per file the cost per edit (mean and median wall time of
// the edits alone, the open and count excluded, and the CPU time), the file's growth and
// the bytes the new values need (memo values whole, text values their growth).
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

double cpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One file's edits: its own random sequence, the same for every file.
class Editor {
public:
    Editor(const char* path, unsigned seed) : path_(path), random_(seed) {
        before_ = fileSize(path);
        db_ = DBEngine::Workspaces(0)->OpenDatabase(path, false, false, ";pwd=");
        rs_ = db_->OpenRecordset(u"Table3");
        rs_->MoveLast();
        rows_ = rs_->RecordCount();
        auto& fields = rs_->Fields();
        for (int i = 0; i < fields.Count(); ++i) {
            const FieldInfo& info = fields(i).Info();
            if (info.type == DataType::Text) texts_.push_back(i);
            if (info.type == DataType::Memo && memo_ < 0) memo_ = i;
        }
        if (texts_.empty() || memo_ < 0 || rows_ == 0)
            throw EngineError(err::Unsupported, "the table needs a text and a memo column and rows");
    }

    void edit() {
        auto& fields = rs_->Fields();
        const int64_t row = static_cast<int64_t>(random_() % static_cast<uint64_t>(rows_));
        const bool isMemo = (random_() & 1) != 0;
        Value v;
        size_t grown = 0;
        int field = memo_;
        if (isMemo) {
            const size_t bytes = 1024 + random_() % (99 * 1024);
            std::u16string s(bytes / 2, u'\0');
            for (auto& c : s) c = static_cast<char16_t>(0x4E01 + random_() % 0x5000);
            v = s;
            grown = 2 * s.size();
        } else {
            field = texts_[random_() % texts_.size()];
            rs_->MoveFirst();
            rs_->Move(row);
            const Value old = fields(field).Value();
            std::u16string s = old.is<std::u16string>() ? old.as<std::u16string>() : std::u16string();
            const size_t room = static_cast<size_t>(fields(field).Info().size);
            const size_t add = std::min<size_t>(1 + random_() % 8, room > s.size() ? room - s.size() : 0);
            if (add == 0) s.resize(room / 2);  // full: a shorter value, so the next edits can grow it
            for (size_t i = 0; i < add; ++i) s += static_cast<char16_t>(u'a' + random_() % 26);
            v = s;
            grown = 2 * add;
        }
        const auto start = std::chrono::steady_clock::now();
        const double cpu = cpuSeconds();
        rs_->MoveFirst();
        rs_->Move(row);
        rs_->Edit();
        fields(field).SetValue(v);
        rs_->Update();
        cpu_ += cpuSeconds() - cpu;
        costs_.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        need_ += grown;
        ++(isMemo ? memoEdits_ : textEdits_);
    }

    void report() {
        db_->Close();
        const uint64_t after = fileSize(path_.c_str());
        double total = 0;
        for (const double c : costs_) total += c;
        std::sort(costs_.begin(), costs_.end());
        const double n = costs_.empty() ? 1 : static_cast<double>(costs_.size());
        const double median = costs_.empty() ? 0 : costs_[costs_.size() / 2];
        const double growth = static_cast<double>(after - before_);
        std::printf(
            "rows %lld, edits %zu (text %d, memo %d), mean %.3f ms, median %.3f ms, cpu %.3f ms, growth %llu "
            "bytes, values need %llu bytes, growth/need %.3f\n",
            static_cast<long long>(rows_), costs_.size(), textEdits_, memoEdits_, total / n * 1e3, median * 1e3,
            cpu_ / n * 1e3, static_cast<unsigned long long>(after - before_), static_cast<unsigned long long>(need_),
            need_ ? growth / static_cast<double>(need_) : 0.0);
    }

private:
    std::string path_;
    std::mt19937 random_;
    uint64_t before_ = 0;
    std::shared_ptr<Database> db_;
    std::shared_ptr<Recordset> rs_;
    int64_t rows_ = 0;
    std::vector<int> texts_;
    int memo_ = -1;
    std::vector<double> costs_;
    double cpu_ = 0;
    uint64_t need_ = 0;
    int textEdits_ = 0, memoEdits_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: edit_bench EDITS SEED FILE...\n");
        return 2;
    }
    const int edits = std::atoi(argv[1]);
    const auto seed = static_cast<unsigned>(std::atoi(argv[2]));
    try {
        std::vector<std::unique_ptr<Editor>> editors;
        for (int i = 3; i < argc; ++i) editors.push_back(std::make_unique<Editor>(argv[i], seed));
        for (int e = 0; e < edits; ++e)
            for (auto& ed : editors) ed->edit();
        for (auto& ed : editors) ed->report();
        return 0;
    } catch (const EngineError& e) {
        std::fprintf(stderr, "edit_bench: %s (error %d)\n", e.what(), e.number());
        return 1;
    }
}

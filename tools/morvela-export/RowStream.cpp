// SPDX-License-Identifier: MIT
#include "tools/morvela-export/RowStream.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "data/OrderedParts.h"
#include "data/text/DumpForm.h"
#include "tools/morvela-export/Commands.h"

namespace morvela::cli {

namespace {

// The output is written in blocks of about this size.
constexpr size_t kWriteBlock = 1 << 18;
// The source sheds the pages read every so many parts (a few megabytes of the file).
constexpr uint32_t kShedParts = 32;

// A part's rows in their JSON form, each begun with ",\n[" (the very first row of the
// dump drops its comma when it is written).
struct DumpPart {
    std::string json;
    int64_t rows = 0;
    std::exception_ptr error;  // the part ends with the last row read before it
};

class PartDumper {
public:
    PartDumper(std::unique_ptr<PartReader> reader, size_t columns) : reader_(std::move(reader)), values_(columns) {}

    void dump(size_t part, DumpPart& out, const std::atomic<bool>& stopped) {
        out.json.clear();
        out.rows = 0;
        out.error = readPart(*reader_, part, stopped, [&](RowId row) {
            for (size_t i = 0; i < values_.size(); ++i) reader_->read(row, static_cast<int>(i), values_[i]);
            text::dumpRow(values_, 1, out.json);
            ++out.rows;
        });
    }

private:
    std::unique_ptr<PartReader> reader_;
    std::vector<Value> values_;
};

// The rows of a source read in parts; -1, having written nothing, when it is not.
int64_t streamParts(Recordset& rs, size_t columns, unsigned workers) {
    TableSource& source = rs.Source();
    const size_t parts = source.partCount();
    if (parts == 0 || parts >= OrderedParts<DumpPart>::kMaxParts) return -1;
    workers = static_cast<unsigned>(std::min<size_t>(workers, parts));
    std::vector<std::unique_ptr<PartDumper>> dumpers;
    for (unsigned i = 0; i < std::max(1u, workers); ++i) {
        auto reader = source.partReader();
        if (!reader) {
            if (i == 0) return -1;
            workers = i;
            break;
        }
        dumpers.push_back(std::make_unique<PartDumper>(std::move(reader), columns));
    }
    OrderedParts<DumpPart> pipe(
        parts, workers, [&dumpers](unsigned worker, size_t part, DumpPart& out, const std::atomic<bool>& stopped) {
            dumpers[worker]->dump(part, out, stopped);
        });
    int64_t rows = 0;
    for (uint32_t k = 0; k < parts; ++k) {
        DumpPart& p = pipe.take(k);
        std::string_view json = p.json;
        if (rows == 0 && !json.empty()) json.remove_prefix(1);  // the first row has no comma before it
        writeOut(json);
        rows += p.rows;
        if (p.error) {
            const std::exception_ptr error = p.error;
            pipe.stop();
            std::rethrow_exception(error);
        }
        pipe.release(k);
        if ((k + 1) % kShedParts == 0) source.shed();
    }
    pipe.stop();
    return rows;
}

}  // namespace

int64_t streamRows(Recordset& rs, unsigned workers) {
    auto& fields = rs.Fields();
    const auto columns = static_cast<size_t>(fields.Count());
    if (const int64_t rows = streamParts(rs, columns, workers); rows >= 0) return rows;

    std::vector<Value> row(columns);
    std::string json;
    int64_t rows = 0;
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
        for (size_t i = 0; i < columns; ++i) row[i] = fields(static_cast<int>(i)).Value();
        text::dumpRow(row, rows++, json);
        if (json.size() >= kWriteBlock) {
            writeOut(json);
            json.clear();
        }
    }
    writeOut(json);
    return rows;
}

}  // namespace morvela::cli

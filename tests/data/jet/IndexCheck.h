// SPDX-License-Identifier: MIT
// Checks every index of a table against its rows: the tree walks from its root in key
// order over exactly the table's live rows (ignore-nulls indexes: those with a value),
// each row's entry carries the key this program computes for the row's values (where it
// can compute one), and each key is found again by a search from the root.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/Engine.h"
#include "data/io/Coding.h"
#include "data/jet/JetHeader.h"
#include "data/jet/JetTable.h"
#include "data/jet/PageFile.h"
#include "data/jet/index/IndexDefinition.h"
#include "data/jet/index/IndexKey.h"
#include "data/jet/index/IndexTree.h"
#include "data/text/CodePage.h"
#include "data/text/Utf.h"

namespace morvela::testing {

struct IndexReport {
    size_t indexes = 0;
    size_t entries = 0;
    size_t keysComputed = 0;                    // entries whose key this program computed and matched
    std::map<std::string, size_t> unsupported;  // why a key could not be computed, and how often
    std::vector<std::string> problems;          // mismatches: must stay empty
};

inline std::string hexOf(const std::vector<uint8_t>& b) {
    std::string s;
    for (const uint8_t x : b) s += hexByte(x).substr(2) + " ";
    return s;
}

// textCodePage: the code page Jet 3 text is stored in (0: the header's).
inline void checkTableIndexes(const std::string& path, const std::string& password, const std::u16string& name,
                              int textCodePage, IndexReport& report) {
    using namespace jet;
    OpenOptions options;
    options.password = password;
    options.codePage = textCodePage;
    auto db = openJetFile(path, options);
    auto table = std::dynamic_pointer_cast<JetTable>(db->openTable(name));
    if (!table) return;
    PageFile file(path);
    const JetHeader header = readHeader(file);
    file.configure(header.format->pageSize, header.databaseKey);
    const JetFormat& f = *header.format;
    const TableDefinition& def = table->definition();
    const index::TableIndexes indexes = index::readTableIndexes(file, f, def);
    index::KeyContext ctx{&f, header.codePage, text::CodePage::get(textCodePage != 0 ? textCodePage : header.codePage)};
    const index::PageReader read = [&](uint32_t n) { return file.page(n); };
    const std::string where = text::toUtf8(name) + " in " + path;
    std::set<uint32_t> freePages;
    for (const uint32_t p : readUsageMap(file, f, RowPointer{1, 0}, 1)) freePages.insert(p);

    std::vector<RowId> rows;
    RowId row = 0;
    for (bool more = table->first(row); more; more = table->next(row)) rows.push_back(row);

    for (const auto& x : indexes.indexes) {
        ++report.indexes;
        const std::string at = where + " index " + std::to_string(x.ordinal);
        index::TreeWalk walk;
        try {
            walk = index::walkTree(f, read, x.rootPage, def.page);
        } catch (const EngineError& e) {
            report.problems.push_back(at + ": " + e.what());
            continue;
        }
        report.entries += walk.entries.size();
        // The index's own usage map lists exactly the pages of its tree, none of them free.
        if (!x.usageMap.isNull()) {
            const std::vector<uint32_t> listed = readUsageMap(file, f, x.usageMap, def.page);
            std::vector<uint32_t> tree = walk.pages;
            std::sort(tree.begin(), tree.end());
            if (listed != tree) report.problems.push_back(at + ": its usage map does not list the pages of its tree");
        }
        for (const uint32_t p : walk.pages)
            if (freePages.count(p)) report.problems.push_back(at + ": page " + std::to_string(p) + " is marked free");
        std::map<RowId, const index::IndexEntry*> byRow;
        for (const auto& e : walk.entries)
            if (!byRow.emplace(JetTable::makeRowId(e.page, e.row), &e).second)
                report.problems.push_back(at + ": row " + std::to_string(e.page) + ":" + std::to_string(e.row) +
                                          " is listed twice");
        std::vector<const JetColumn*> columns;
        std::vector<int> fields;
        for (const auto& c : x.columns) {
            int field = -1;
            for (size_t i = 0; i < def.columns.size(); ++i)
                if (def.columns[i].number == c.number) field = static_cast<int>(i);
            fields.push_back(field);
            columns.push_back(field >= 0 ? &def.columns[static_cast<size_t>(field)] : nullptr);
        }
        size_t expected = 0;
        for (const RowId r : rows) {
            std::vector<Value> values;
            for (const int field : fields) {
                Value v;
                if (field >= 0) table->read(r, field, v);
                values.push_back(v);
            }
            if (index::leftOut(x, values)) {
                if (byRow.count(r)) report.problems.push_back(at + ": a row of Nulls is listed");
                continue;
            }
            ++expected;
            const auto it = byRow.find(r);
            if (it == byRow.end()) {
                report.problems.push_back(at + ": row " + std::to_string(r >> 16) + ":" + std::to_string(r & 0xFFFF) +
                                          " is missing");
                continue;
            }
            const index::KeyResult key = index::indexKey(ctx, x, indexes, columns, values);
            if (!key.ok()) {
                ++report.unsupported[key.unsupported];
                continue;
            }
            if (key.key != it->second->key) {
                report.problems.push_back(at + ": row " + std::to_string(r >> 16) + ":" + std::to_string(r & 0xFFFF) +
                                          " has key " + hexOf(it->second->key) + ", computed " + hexOf(key.key));
                continue;
            }
            // A search from the root per key costs a walk down the tree; a sample of them
            // (and every key of small indexes) keeps the check quick.
            if ((report.keysComputed % 16 == 0 || walk.entries.size() < 64) &&
                !index::containsKey(f, read, x.rootPage, key.key))
                report.problems.push_back(at + ": key " + hexOf(key.key) + " is not found from the root");
            ++report.keysComputed;
        }
        if (expected != walk.entries.size())
            report.problems.push_back(at + ": " + std::to_string(walk.entries.size()) + " entries for " +
                                      std::to_string(expected) + " rows");
    }
    db->close();
}

// Every table of the file, system tables included.
inline IndexReport checkAllIndexes(const std::string& path, const std::string& password = "", int textCodePage = 0) {
    IndexReport report;
    OpenOptions options;
    options.password = password;
    options.codePage = textCodePage;
    std::vector<std::u16string> names;
    {
        auto db = openJetFile(path, options);
        names = db->tableNames();
        db->close();
    }
    for (const auto& n : names) {
        try {
            checkTableIndexes(path, password, n, textCodePage, report);
        } catch (const EngineError& e) {
            // Linked tables have no pages here.
            if (e.number() != err::LinkedTable) report.problems.push_back(text::toUtf8(n) + ": " + e.what());
        }
    }
    return report;
}

}  // namespace morvela::testing

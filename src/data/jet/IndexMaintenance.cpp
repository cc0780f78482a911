// SPDX-License-Identifier: MIT
#include "data/jet/IndexMaintenance.h"

#include <algorithm>

#include "data/EngineError.h"
#include "data/jet/ColumnValue.h"
#include "data/jet/JetHeader.h"
#include "data/jet/PageAllocator.h"
#include "data/jet/RowLayout.h"
#include "data/jet/index/IndexDefinition.h"
#include "data/jet/index/IndexKey.h"
#include "data/jet/index/IndexTree.h"
#include "data/jet/index/IndexWriter.h"
#include "data/text/CodePage.h"
#include "data/text/Utf.h"

namespace morvela::jet {

namespace {

const char* kIndexed = "此列有索引,不能修改";
const char* kDuplicate = "此值与其他记录重复,不能修改";  // under Jet's number for it, 3022
const char* kNoRelated = "相关表中没有与此值对应的记录,不能修改";
const char* kHasRelated = "相关表中有记录引用此值,不能修改";

[[noreturn]] void notUpdatable(const std::string& message) { throw EngineError(err::NotUpdatable, message); }

// A column's value in a row taken apart; nullopt for a long value kept outside the row
// (its key would need the rows it is stored in).
std::optional<Value> valueIn(const RowEdit& edit, const RowModel& model, const JetColumn& c) {
    const JetFormat& f = edit.format;
    if (c.type == coltype::Boolean) return Value(model.present(c.number));
    if (!model.present(c.number)) return Value();
    if (c.isLongValue()) {
        if (c.fixed() || c.varIndex >= model.vars.size()) return Value();
        const std::vector<uint8_t>& def = model.vars[c.varIndex];
        if (def.size() < kLongValueHeader || (def[3] & 0xC0) != kLongValueInline) return std::nullopt;
        const size_t length = readU32(def.data()) & 0x3FFFFFFF;
        if (length > def.size() - kLongValueHeader)
            throw EngineError(err::Corrupt, "an inline long value overruns its row");
        if (c.type != coltype::Memo)
            return Value(
                Bytes(def.begin() + kLongValueHeader, def.begin() + static_cast<long>(kLongValueHeader + length)));
        std::u16string s;
        if (f.jet3()) {
            const std::string bytes(def.begin() + kLongValueHeader,
                                    def.begin() + static_cast<long>(kLongValueHeader + length));
            if (edit.codePage)
                edit.codePage->decode(bytes, s);
            else
                s.assign(bytes.begin(), bytes.end());
        } else {
            decodeJet4Text(def.data() + kLongValueHeader, length, s);
        }
        return Value(std::move(s));
    }
    const std::vector<uint8_t> row = encodeRow(f, model);
    RowLayout layout;
    layout.parse(f, edit.table, row.data(), static_cast<uint16_t>(row.size()), edit.row.page, edit.row.row);
    std::vector<uint8_t> scratch;
    const ValueContext ctx{nullptr, &f, edit.codePage, &scratch};
    Value v;
    decodeColumn(ctx, c, layout, v);
    return v;
}

// The edit's pages as an index tree sees them: new pages owned by the table and listed
// in the index's own usage map (and the global map).
class EditIndexPages final : public index::IndexPageStore {
public:
    EditIndexPages(PageSet& pages, uint32_t owner, RowPointer map) : pages_(pages), owner_(owner), map_(map) {}
    std::vector<uint8_t>& page(uint32_t n) override { return pages_.page(n); }
    uint32_t allocate(uint8_t type) override { return allocatePage(pages_, owner_, type, {&map_, 1}); }
    void release(uint32_t n) override { freePage(pages_, n, {&map_, 1}); }

private:
    PageSet& pages_;
    uint32_t owner_;
    RowPointer map_;
};

// An index's name for a message: Jet 3 keeps it in the database's code page, and the
// definition holds its bytes one to a unit.
std::string indexNameOf(const RowEdit& edit, const index::PhysicalIndex& x) {
    const std::u16string raw = x.names.empty() ? u"" : x.names.front();
    if (!edit.format.jet3() || !edit.codePage) return text::toUtf8(raw);
    std::string bytes;
    for (const char16_t c : raw) bytes += static_cast<char>(c);
    std::u16string name;
    edit.codePage->decode(bytes, name);
    return text::toUtf8(name);
}

bool anyNull(const std::vector<Value>& values) {
    return std::any_of(values.begin(), values.end(), [](const Value& v) { return v.isNull(); });
}

struct IndexChange {
    const index::PhysicalIndex* index;
    std::optional<index::IndexEntry> remove;
    std::optional<index::IndexEntry> insert;
};

// The relationships Jet enforces on this index: a referring row's new values must be a
// key of the other table, and a referenced row's old values must be referred to by no
// row of the other table (its rows are not changed along, even where the relationship
// would cascade).
void checkRelationships(const index::PageReader& read, const index::KeyContext& ctx, const index::PhysicalIndex& x,
                        const std::vector<const JetColumn*>& columns, const std::vector<Value>& before,
                        const std::vector<Value>& after) {
    const JetFormat& f = *ctx.format;
    for (const auto& rel : x.relationships) {
        TableDefinition otherDef;
        otherDef.page = rel.otherTable;
        const index::TableIndexes other = index::readTableIndexes(read, f, otherDef);
        const index::PhysicalIndex* o = other.byLogical(rel.otherLogical);
        if (!o || o->columns.size() != columns.size())
            throw EngineError(err::Corrupt, "a relationship of the table on page " + std::to_string(rel.otherTable) +
                                                " names an index it does not have");
        for (size_t i = 0; i < columns.size(); ++i) {
            const index::ColumnSort* s = other.sortOf(o->columns[i].number);
            if (!s || s->type != columns[i]->type) notUpdatable(kIndexed);
        }
        const std::vector<Value>& values = rel.referring ? after : before;
        if (anyNull(values)) continue;  // a Null refers to nothing
        const index::KeyResult k = index::indexKey(ctx, *o, other, columns, values);
        if (!k.ok()) notUpdatable(kIndexed);
        const bool found = index::containsKey(f, read, o->rootPage, k.key);
        if (rel.referring && !found) throw EngineError(err::DataTypeMismatch, kNoRelated);
        if (!rel.referring && found) throw EngineError(err::DataTypeMismatch, kHasRelated);
    }
}

}  // namespace

void checkIndexedChange(const TableDefinition&, std::span<const uint16_t>) {
    // Whether the new keys can be made, are unique and have a place in the tree needs
    // the file: updateIndexes checks it all before any entry is changed, and a refusal
    // there writes nothing.
}

void updateIndexes(PageSet& pages, const RowEdit& edit) {
    const JetFormat& f = edit.format;
    // A table whose index blocks could not be read may have indexes on any column.
    const auto& tdef = pages.page(edit.table.page);
    if (tdef[0] != kPageTableDef) throw EngineError(err::Corrupt, "the table definition page has changed");
    if (readU32(tdef.data() + f.tdefPhysicalIndexCount) > 0 && edit.table.indexedColumns.empty())
        notUpdatable(kIndexed);
    const bool touchesIndex = std::any_of(edit.changedColumns.begin(), edit.changedColumns.end(), [&](uint16_t c) {
        return std::binary_search(edit.table.indexedColumns.begin(), edit.table.indexedColumns.end(), c);
    });
    if (!touchesIndex) return;

    const index::PageReader read = [&](uint32_t n) -> const uint8_t* { return pages.page(n).data(); };
    const index::TableIndexes indexes = index::readTableIndexes(read, f, edit.table);
    const index::KeyContext ctx{&f, f.jet3() ? storedCodePage(pages.page(0).data(), f) : 0, edit.codePage};
    // Keys longer than this would leave too few entries on a page to split it.
    const size_t maxKey = (f.pageSize - index::indexPageLayout(f).first) / 4 - 8;

    // Every check first: a refusal leaves every index as it was.
    std::vector<IndexChange> changes;
    for (const auto& x : indexes.indexes) {
        const bool covered = std::any_of(edit.changedColumns.begin(), edit.changedColumns.end(),
                                         [&](uint16_t c) { return x.covers(c); });
        if (!covered) continue;
        std::vector<const JetColumn*> columns;
        std::vector<Value> before, after;
        for (const auto& ic : x.columns) {
            const auto it = std::find_if(edit.table.columns.begin(), edit.table.columns.end(),
                                         [&](const JetColumn& c) { return c.number == ic.number; });
            if (it == edit.table.columns.end()) notUpdatable(kIndexed);
            columns.push_back(&*it);
            auto b = valueIn(edit, edit.before, *it);
            auto a = valueIn(edit, edit.after, *it);
            if (!b || !a) notUpdatable(kIndexed);
            before.push_back(std::move(*b));
            after.push_back(std::move(*a));
        }
        if (before == after) continue;
        checkRelationships(read, ctx, x, columns, before, after);
        if ((x.primaryKey || (x.flags & index::kIndexRequired)) && anyNull(after))
            throw EngineError(err::DataTypeMismatch, "索引“" + indexNameOf(edit, x) + "”的列不能为空");
        IndexChange change{&x, {}, {}};
        if (!index::leftOut(x, before)) {
            const index::KeyResult k = index::indexKey(ctx, x, indexes, columns, before);
            if (!k.ok() || k.key.size() > maxKey) notUpdatable(kIndexed);
            change.remove = index::IndexEntry{k.key, edit.row.page, static_cast<uint8_t>(edit.row.row), 0};
        }
        if (!index::leftOut(x, after)) {
            const index::KeyResult k = index::indexKey(ctx, x, indexes, columns, after);
            if (!k.ok() || k.key.size() > maxKey) notUpdatable(kIndexed);
            change.insert = index::IndexEntry{k.key, edit.row.page, static_cast<uint8_t>(edit.row.row), 0};
            // Rows with a Null in the index do not collide (a unique index holds several).
            if (x.unique() && !anyNull(after) &&
                index::containsKey(f, read, x.rootPage, k.key, change.remove ? &*change.remove : nullptr))
                throw EngineError(err::DuplicateKey, kDuplicate);
        }
        if (change.remove && change.insert && change.remove->key == change.insert->key) continue;
        changes.push_back(std::move(change));
    }

    for (const auto& ch : changes) {
        EditIndexPages store(pages, edit.table.page, ch.index->usageMap);
        index::IndexTreeWriter tree(f, store, ch.index->rootPage, edit.table.page);
        if (ch.remove) tree.remove(*ch.remove);
        if (ch.insert) tree.insert(*ch.insert);
    }
}

}  // namespace morvela::jet

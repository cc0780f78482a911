// SPDX-License-Identifier: MIT
// One table of a Jet file as a TableSource: rows in the order of the table's data
// pages (its usage map, ascending) and their slots, deleted slots left out, a moved
// row shown at its pointer. Counting reads only page headers and slot tables and keeps
// per data page its first position and the listed slot numbers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "data/Source.h"
#include "data/io/DefaultInitAllocator.h"
#include "data/jet/ColumnValue.h"
#include "data/jet/JetFormat.h"
#include "data/jet/PageFile.h"
#include "data/jet/RowLayout.h"
#include "data/jet/TableDefinition.h"

namespace morvela::text {
class CodePage;
}

namespace morvela::jet {

class AceCatalog;

// The file and what every table of it shares.
struct JetFile {
    PageFile pages;
    const JetFormat* format = nullptr;
    const text::CodePage* codePage = nullptr;  // Jet 3 text
    bool readOnly = false;                      // opened read-only: edits are refused
    uint32_t databaseKey = 0;                   // pages are RC4-encoded with it when not 0
    bool officeEncrypted = false;               // pages are decrypted by Office encryption instead
    uint64_t writes = 0;                        // edits written: row layouts taken before are stale
    std::shared_ptr<AceCatalog> ace;            // ACE files: what complex and calculated columns need
    explicit JetFile(const std::string& path) : pages(path) {}
    // The same file for a reader on another thread (see PageFile's view); read only.
    JetFile(const JetFile& shared, PageFile::SharedView view)
        : pages(shared.pages, view),
          format(shared.format),
          codePage(shared.codePage),
          readOnly(true),
          databaseKey(shared.databaseKey),
          officeEncrypted(shared.officeEncrypted),
          writes(shared.writes),
          ace(shared.ace) {}
};

class JetTable final : public TableSource {
public:
    JetTable(std::shared_ptr<JetFile> file, TableDefinition def);
    // A reader of the pages another table lists (partReader): its usage map is not read.
    struct PagesListedElsewhere {};
    JetTable(std::shared_ptr<JetFile> file, TableDefinition def, PagesListedElsewhere);
    ~JetTable() override;

    const std::vector<FieldInfo>& fields() const override { return fields_; }
    bool first(RowId& row) override;
    bool next(RowId& row) override;
    int64_t count() override;
    int64_t countGuess() override { return def_.storedRowCount; }
    RowId rowAt(int64_t position) override;
    int64_t positionOf(RowId row) override;
    void read(RowId row, int field, Value& out) override;
    // Defined with the rest of the write path in JetUpdate.cpp.
    void update(RowId row, std::span<const FieldChange> changes) override;
    // Parts of the data pages for readers on other threads (JetParts.cpp).
    size_t partCount() override;
    std::unique_ptr<PartReader> partReader() override;
    void shed() override;
    // The stored bytes of a text or memo value that read() would not give as Null.
    bool readStored(RowId row, int field, StoredText& out);
    // The next listed row from slot of pages[i] on, before pages[end] (pages: this
    // table's data pages, or those of the table it is a copy of); i and slot are left
    // just after it.
    bool nextInRange(const std::vector<uint32_t>& pages, size_t& i, uint32_t& slot, size_t end, RowId& row);

    const TableDefinition& definition() const { return def_; }
    // The stored bytes of a text or memo value (for the Jet 3 code page guess).
    bool storedText(RowId row, int field, std::string& out);
    // The row's layout after following a moved row's pointer.
    const RowLayout& layoutOf(RowId row);

    static RowId makeRowId(uint32_t page, uint16_t slot) { return (static_cast<RowId>(page) << 16) | slot; }
    static uint32_t pageOf(RowId row) { return static_cast<uint32_t>(row >> 16); }
    static uint16_t slotOf(RowId row) { return static_cast<uint16_t>(row & 0xFFFF); }

private:
    // The slot count of a data page of this table; 0 for a listed page that is not one
    // (unused or another table's: such pages hold none of this table's rows).
    uint16_t listedSlots(uint32_t page, const uint8_t*& data);
    uint16_t ownSlots(const uint8_t* data, uint32_t page) const;
    // Slot numbers, by the page; filled as they grow, so not zeroed first.
    using SlotList = std::vector<uint16_t, io::DefaultInitAllocator<uint16_t>>;
    // Writes the listed slots of n at out (room for n), returning how many are listed.
    static size_t listSlots(const uint8_t* data, const JetFormat& f, uint16_t n, uint16_t* out);
    // Appends the listed slots of n at slots[used], moving used past them.
    static void listSlots(const uint8_t* data, const JetFormat& f, uint16_t n, SlotList& slots, size_t& used);
    // count() of a large plain file by reading its pages (JetCount.cpp); false when not.
    bool countInParallel();
    bool scanFrom(size_t pageIndex, uint32_t slot, RowId& row);
    ValueContext context();

    std::shared_ptr<JetFile> file_;
    TableDefinition def_;
    std::vector<FieldInfo> fields_;
    std::vector<uint32_t> pages_;  // data pages, ascending
    size_t pageHint_ = 0;

    // Position index, built by count().
    struct PageIndex {
        uint32_t page;
        uint32_t slotsBegin;  // into slots_
        int64_t firstPosition;
    };
    bool counted_ = false;
    int64_t total_ = 0;
    std::vector<PageIndex, io::DefaultInitAllocator<PageIndex>> index_;
    SlotList slots_;

    // The row last located, so reading its fields locates it once.
    RowId layoutRow_ = ~RowId{0};
    uint32_t layoutPage_ = 0;
    const uint8_t* layoutPageData_ = nullptr;
    uint64_t layoutWrites_ = 0;
    RowLayout layout_;
    std::vector<uint8_t> scratch_;
    std::unique_ptr<AceColumns> ace_;  // complex and calculated columns (ACE)
};

}  // namespace morvela::jet

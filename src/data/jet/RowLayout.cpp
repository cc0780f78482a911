// SPDX-License-Identifier: MIT
#include "data/jet/RowLayout.h"

#include "data/EngineError.h"

namespace morvela::jet {

namespace {

// Locates the parts of one stored row without copying them. parse takes the column count from the
// front and works back from the end through the null mask, the variable column count and the
// offset list; varBytes then turns two neighbouring offsets into a pointer and a length. parse
// must run first, and the row's bytes must stay in place, since only their address is kept.
// Lengths and offsets that do not fit end in damagedRow, which throws with the page and slot.
[[noreturn]] void damagedRow(uint32_t page, uint16_t slot, const std::string& what) {
    throw EngineError(err::Corrupt,
                      "row " + std::to_string(slot) + " of data page " + std::to_string(page) + " is damaged: " + what);
}

}  // namespace

void RowLayout::parse(const JetFormat& f, const TableDefinition& t, const uint8_t* data, uint16_t length, uint32_t page,
                      uint16_t slot) {
    f_ = &f;
    data_ = data;
    length_ = length;
    page_ = page;
    slot_ = slot;
    varCount_ = 0;
    jumpCount_ = 0;
    // Widened so that the sums below cannot wrap at 16 bits.
    const uint32_t len = length;
    const uint32_t head = static_cast<uint32_t>(f.rowColumnCountSize);
    if (len < head) damagedRow(page, slot, "it is shorter than its column count");
    columnCount_ = f.jet3() ? data[0] : readU16(data);
    // One bit for each column, rounded up: 10 columns take 2 bytes.
    const uint32_t nm = (columnCount_ + 7u) / 8u;
    if (head + nm > len)
        damagedRow(page, slot, "its null mask of " + std::to_string(columnCount_) + " columns overruns it");
    nullMaskAt_ = static_cast<uint16_t>(len - nm);
    fixedStart_ = static_cast<uint16_t>(head);
    fixedEnd_ = nullMaskAt_;
    // varCount_ stays 0, so varBytes returns false for any index.
    if (t.varColumns == 0) return;

    if (f.jet3()) {
        if (head + nm + 1 > len) damagedRow(page, slot, "its variable column count lies outside it");
        varCount_ = data[len - 1 - nm];
        const uint32_t jumps = (len - 1) / 256;
        // Rows lie within a 2 KB page: longer ones have more jumps than a row can have.
        if (jumps > sizeof jumps_) damagedRow(page, slot, "it is longer than a page");
        // c: the offset of variable column 0; the list runs down from there to the end
        // of data at c - nv.
        if (head + nm + 2 + jumps + varCount_ > len) damagedRow(page, slot, "its variable offsets lie outside it");
        // For 600 bytes, a 2-byte mask and 3 variable columns, jumps is 2: the count is at 597,
        // the jumps at 596 and 595, and the offsets run from 594 down to 591, where the data ends.
        const uint32_t c = len - 2 - nm - jumps;
        offsetsAt_ = static_cast<uint16_t>(c);
        fixedEnd_ = static_cast<uint16_t>(c - varCount_);
        // With 515 bytes instead, jumps is again 2, but the data ends at 506, short of 512, so
        // only one is used.
        uint32_t used = jumps;
        // The last jump byte is surplus when the data does not reach that far.
        if (used > 0 && (c - varCount_) / 256 < used) --used;
        jumpCount_ = static_cast<uint8_t>(used);
        for (uint32_t k = 0; k < used; ++k) jumps_[k] = data[len - 2 - nm - k];
    } else {
        if (head + nm + 2 > len) damagedRow(page, slot, "its variable column count lies outside it");
        varCount_ = readU16(data + len - nm - 2);
        if (head + nm + 4 + 2u * varCount_ > len) damagedRow(page, slot, "its variable offsets lie outside it");
        // For 60 bytes, a 2-byte mask and 3 variable columns, the count is at 56, column 0's
        // offset at 54 and the end of data at 48.
        offsetsAt_ = static_cast<uint16_t>(len - nm - 4);
        fixedEnd_ = static_cast<uint16_t>(len - nm - 4 - 2u * varCount_);
    }
}

// i may equal varCount_: the list has one entry more than there are columns, the end of the last
// one. A Jet 3 entry is one byte, and each jump at or below i adds 256: with a single jump of 2, a
// stored 10 means 266 for column 3 but 10 for column 1.
uint16_t RowLayout::varOffset(uint16_t i) const {
    if (!f_->jet3()) return readU16(data_ + offsetsAt_ - 2u * i);
    uint32_t v = data_[offsetsAt_ - i];
    for (uint8_t k = 0; k < jumpCount_; ++k)
        if (jumps_[k] <= i) v += 256;
    return static_cast<uint16_t>(v);
}

bool RowLayout::varBytes(uint16_t varIndex, const uint8_t*& p, uint16_t& len) const {
    // A row may hold fewer variable columns than asked for; p and len are then left untouched.
    if (varIndex >= varCount_) return false;
    const uint16_t begin = varOffset(varIndex);
    const uint16_t end = varOffset(static_cast<uint16_t>(varIndex + 1));
    // Equal offsets are allowed and give a length of 0 with the result true, which differs from a
    // column the row does not hold.
    if (begin > end || begin < fixedStart_ || end > fixedEnd_)
        damagedRow(page_, slot_,
                   "variable column " + std::to_string(varIndex) + " spans bytes " + std::to_string(begin) + " to " +
                       std::to_string(end) + ", outside its data");
    p = data_ + begin;
    len = static_cast<uint16_t>(end - begin);
    return true;
}

}  // namespace morvela::jet

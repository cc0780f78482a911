// SPDX-License-Identifier: MIT
#include "data/jet/LongValueChain.h"

#include <algorithm>
#include <string>

#include "data/EngineError.h"
#include "data/io/Coding.h"

namespace morvela::jet {

namespace {

// Takes a packed row pointer, whose low byte is the row and whose upper 24 bits are the page:
// 0x1203 is reported as page 18.
[[noreturn]] void loops(uint32_t at) {
    throw EngineError(err::Corrupt, "the page chain of a long value loops (at page " + std::to_string(at >> 8) + ")");
}

}  // namespace

// Leaves done_ true for an empty definition, an inline value or a zero length, so a caller's loop
// over done() never fetches a row for them.
LongValueChain::LongValueChain(std::span<const uint8_t> def, uint64_t fileBytes) {
    if (def.empty()) return;
    if (def.size() < kLongValueHeader)
        throw EngineError(err::Corrupt,
                          "a long value's definition of " + std::to_string(def.size()) + " bytes is cut short");
    // The form shares byte 3 with the length: bytes 10 27 00 40 give length 10000 and form 0x40.
    length_ = readU32(def.data()) & 0x3FFFFFFF;
    const uint8_t form = def[3] & 0xC0;
    if (form == kLongValueInline) {
        // The header size check above keeps this subtraction from wrapping.
        if (length_ > def.size() - kLongValueHeader)
            throw EngineError(err::Corrupt,
                              "an inline long value of " + std::to_string(length_) + " bytes overruns its row");
        inline_ = true;
        inlineBytes_ = def.subspan(kLongValueHeader, length_);
        return;
    }
    // An empty value has no rows, whatever its pointer says.
    if (length_ == 0) return;
    if (length_ > fileBytes)
        throw EngineError(err::Corrupt,
                          "a long value claims " + std::to_string(length_) + " bytes, more than the file holds");
    if (form != kLongValueSingle && form != kLongValueChain)
        throw EngineError(err::Corrupt, "a long value has an unknown storage form");
    single_ = form == kLongValueSingle;
    mark_ = readU32(def.data() + 4);
    next_ = RowPointer::from(mark_);
    done_ = false;
    if (!single_) {
        if (next_.isNull())
            throw EngineError(err::Corrupt, "a long value ends after 0 of its " + std::to_string(length_) + " bytes");
        visited_.push_back(mark_);
    }
}

// The returned span points into the caller's row, so that row's bytes must outlive its use.
std::span<const uint8_t> LongValueChain::take(RowBytes row) {
    if (!single_) return takeFromChain(row);
    if (row.length < length_)
        throw EngineError(err::Corrupt, "a long value of " + std::to_string(length_) + " bytes has only " +
                                            std::to_string(row.length) + " in its row on page " +
                                            std::to_string(next_.page));
    done_ = true;
    return {row.data, length_};
}

std::span<const uint8_t> LongValueChain::takeFromChain(RowBytes row) {
    if (row.length <= 4)
        throw EngineError(err::Corrupt, "a long value's piece on page " + std::to_string(next_.page) + " is empty");
    // The length check above makes each piece at least one byte, so got_ always grows. With 5000
    // bytes and rows of 4076, the pieces are 4072 and 928.
    const size_t piece = std::min<uint64_t>(row.length - 4u, length_ - got_);
    got_ += piece;
    const std::span<const uint8_t> bytes(row.data + 4, piece);
    // The length ends the walk, so the last row's next pointer is not read.
    if (got_ >= length_) {
        done_ = true;
        // A chain that reached its length through a row it had already visited.
        std::sort(visited_.begin(), visited_.end());
        // For rows A, B, C, D, C the mark is on D when C returns, so only this search finds the
        // repeat.
        const auto twice = std::adjacent_find(visited_.begin(), visited_.end());
        if (twice != visited_.end()) loops(*twice);
        return bytes;
    }
    const uint32_t next = readU32(row.data);
    if (next == 0)
        throw EngineError(err::Corrupt, "a long value ends after " + std::to_string(got_) + " of its " +
                                            std::to_string(length_) + " bytes");
    if (next == mark_) loops(next);
    // The mark moves to the 2nd, 4th, 8th row and so on, so its gaps eventually exceed the length
    // of a loop.
    if (++steps_ == power_) {
        mark_ = next;
        power_ *= 2;
        steps_ = 0;
    }
    visited_.push_back(next);
    next_ = RowPointer::from(next);
    return bytes;
}

}  // namespace morvela::jet

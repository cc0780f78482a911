// SPDX-License-Identifier: MIT
// The packed byte-to-Unicode tables of the code pages (generated into
// CodePageTables.cpp by scripts/gen-codepage-tables.py). CodePage.cpp unpacks a page
// into its 65,536-entry tables the first time it is used.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvela::text::tables {

struct PackedCodePage {
    int number;
    // Bytes 0x80-0xFF (0x00-0x7F are ASCII in every page): the character, U+FFFD
    // where the byte is undefined, 0 where it is a lead byte of a double-byte page.
    const char16_t* high;
    // Double-byte codes (lead << 8 | trail) in segments over consecutive codes:
    // [first code, n | 0x8000, first character] for n consecutive characters, or
    // [first code, n, n characters]. Null for single-byte pages.
    const uint16_t* pairs;
    std::size_t pairsSize;
    // (character, code) pairs where several codes decode to one character and the
    // encoder must take one other than the lowest.
    const uint16_t* preferred;
    std::size_t preferredCount;
};

extern const PackedCodePage kPackedCodePages[];
extern const std::size_t kPackedCodePageCount;

}  // namespace morvela::text::tables

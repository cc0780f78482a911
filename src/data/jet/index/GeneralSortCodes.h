// SPDX-License-Identifier: MIT
// The per-character sort codes of Jet's General sort order (LCID 1033), as far as the
// index pages Jet wrote show them. A character with no entry has no known key.
#pragma once

#include <cstdint>

namespace morvela::jet::index {

struct GeneralCode {
    uint8_t primary[2];  // the code in the key's first part
    uint8_t length;      // bytes of primary (0: the character is ignored there)
    uint8_t accent;      // its weight in the accent part (0x02: none)
    uint8_t ignorable;   // for ignored characters: their weight in the last part
};

// Jet 4 (sort version 0): the code of a UTF-16 unit; nullptr when no key shows it.
const GeneralCode* generalCode(char16_t unit);

// Jet 3, code page 1252: the code of a byte; 0 when no key shows it as a plain code.
uint8_t jet3GeneralCode(uint8_t byte);

// Jet 3, code page 1252: a byte whose key has an accent (accent: 0x3-0xA, 0x2 none) or
// two codes (ligatures such as Æ and ß); nullptr for the others.
struct Jet3Code {
    uint8_t primary[2];
    uint8_t length;
    uint8_t accent;
};
const Jet3Code* jet3MarkedCode(uint8_t byte);

}  // namespace morvela::jet::index

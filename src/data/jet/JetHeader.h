// SPDX-License-Identifier: MIT
// The database header page (page 0): version, code page, sort order, the key of page
// encoding and the database password, with the masks Jet puts over them removed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/jet/JetFormat.h"

namespace morvela::jet {

class PageFile;

struct JetHeader {
    uint8_t versionByte = 0;  // 0 Jet 3, 1 Jet 4, 2.. ACE
    bool ace = false;
    const JetFormat* format = nullptr;
    int codePage = 0;
    int sortOrder = 0;
    uint32_t databaseKey = 0;  // 0: pages stored plain; ACE: Office encryption's page-number mask
    double creationDate = 0;
    // The stored password without its masks, up to its first NUL: code-page bytes in
    // Jet 3, UTF-16 units in Jet 4. Empty when the file has none. Never shown.
    std::string jet3Password;
    std::u16string jet4Password;

    bool hasPassword() const { return !jet3Password.empty() || !jet4Password.empty(); }
};

// Reads and checks page 0. Throws EngineError 3343 for a file that is not a Jet file
// or has a version we do not know, 3049 for one cut short.
JetHeader readHeader(PageFile& file);

// The code page field of a header page as stored (page0: at least the header region
// of f), its mask removed.
int storedCodePage(const uint8_t* page0, const JetFormat& f);

}  // namespace morvela::jet

// SPDX-License-Identifier: MIT
#include "data/Source.h"

#include "data/EngineError.h"

namespace morvela {

// Default for sources without write support: it throws before touching anything, even for no
// changes.
void TableSource::update(RowId, std::span<const FieldChange>) {
    throw EngineError(err::Unsupported, "This table cannot be changed.");
}

}  // namespace morvela

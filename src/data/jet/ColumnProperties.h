// SPDX-License-Identifier: MIT
// The column properties Access keeps for a table (see PropertyBlob.h) that an edit must
// respect: "Required" (Null refused) and "AllowZeroLength" (false: "" refused in text
// and memo columns).
#pragma once

#include "data/jet/PropertyBlob.h"
#include "data/jet/TableDefinition.h"

namespace morvela::jet {

// Sets JetColumn::required and allowZeroLength of the definition's columns from the
// blob's column objects (kind 0x01) and their Boolean properties.
void applyColumnProperties(const PropertyBlob& blob, TableDefinition& def);

}  // namespace morvela::jet

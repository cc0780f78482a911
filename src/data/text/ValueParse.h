// SPDX-License-Identifier: MIT
// The other direction of the value text: text typed into the grid (or given to
// `morvela-export --set`) turned into a value of the column's type, with the same
// forms the grid shows. A text that does not fit the column is refused with an
// EngineError whose message is a clear Chinese sentence for the user.
#pragma once

#include <string>

#include "data/Source.h"
#include "data/Value.h"

namespace morvela::text {

// An empty text gives Null (refused for a required column by the update itself).
Value parseValueText(const std::u16string& text, const FieldInfo& field);

}  // namespace morvela::text

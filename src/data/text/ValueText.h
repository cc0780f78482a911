// SPDX-License-Identifier: MIT
// The text a person sees for a value: the grid's cells and the HTML document's
// cells use the same forms, so they live here once.
#pragma once

#include <cstddef>
#include <string>

#include "data/Value.h"

namespace morvela::text {

// Appends the value text of v: Null empty; Text and Memo as stored; Boolean "True" /
// "False"; integers in decimal; Currency and Decimal exact with trailing fraction zeros
// dropped; Single (7) and Double (15 significant digits); Date "YYYY-MM-DD",
// "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS"; GUID in braces; bytes "[二进制数据 N 字节]".
void appendValueText(const Value& v, std::u16string& out);
std::u16string valueText(const Value& v);

// The same form of a value that is neither text nor bytes, all ASCII, written at d
// (room for kMaxScalarText bytes); returns its end. Null writes nothing.
inline constexpr size_t kMaxScalarText = 320;
char* writeScalarText(const Value& v, char* d);

}  // namespace morvela::text

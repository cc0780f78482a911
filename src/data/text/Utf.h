// SPDX-License-Identifier: MIT
// UTF-8 <-> UTF-16 conversion for the edges of the program (command line, file names).
#pragma once

#include <string>
#include <string_view>

namespace morvela::text {

std::string toUtf8(std::u16string_view s);
// One code point (a surrogate or beyond U+10FFFF: U+FFFD).
std::string codePointToUtf8(char32_t c);
// Invalid UTF-8 bytes become U+FFFD.
std::u16string fromUtf8(std::string_view s);

}  // namespace morvela::text

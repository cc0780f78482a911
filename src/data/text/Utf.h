// UTF-8 <-> UTF-16 conversion for the edges of the program (command line, file names).
#pragma once

#include <string>
#include <string_view>

namespace morvela::text {

std::string toUtf8(std::u16string_view s);
// Invalid UTF-8 bytes become U+FFFD.
std::u16string fromUtf8(std::string_view s);

}  // namespace morvela::text

// SPDX-License-Identifier: MIT
#include "export/LinkCheck.h"

namespace morvela::exporting {

namespace {

constexpr char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool startsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (asciiLower(text[i]) != prefix[i]) return false;
    return true;
}

}  // namespace

bool isSafeLink(std::u16string_view value) {
    if (value.empty()) return true;
    size_t i = 0;
    while (i < value.size() && value[i] == u' ') ++i;
    const std::u16string_view rest = value.substr(i);
    for (const std::u16string_view scheme : {u"http://", u"https://", u"ftp://", u"mailto:"})
        if (startsWithNoCase(rest, scheme)) return true;
    // Any ":" before the path, query or fragment begins makes what precedes it a
    // scheme to a browser, whatever blanks, controls or case it is written with (a
    // browser drops those before it reads the scheme), so only a value without one is
    // relative.
    const size_t end = value.find_first_of(u":/?#");
    return end == std::u16string_view::npos || value[end] != u':';
}

}  // namespace morvela::exporting

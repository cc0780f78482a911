// SPDX-License-Identifier: MIT
// Which values of a hyperlink column become live links. A link's address is the
// stored value, so the rule decides what a click on the page can do: web and mail
// addresses and references relative to the page are live; an address with any other
// scheme (javascript:, vbscript:, data:, file:...) is shown as a plain cell.
#pragma once

#include <string_view>

namespace morvela::exporting {

// True for the empty value, for a value that starts (after leading spaces) with
// http://, https://, ftp:// or mailto: in any case, and for a relative reference: one
// that names no scheme, having no ":" before its first "/", "?" or "#" ("page.html",
// "images/a.jpg", "news/1.asp?id=3", "#top").
bool isSafeLink(std::u16string_view value);

}  // namespace morvela::exporting

// SPDX-License-Identifier: MIT
// The three values of the About message. They are ours to choose; kept together here
// so that changing the contact details touches one file.
#pragma once

#include <string>

namespace morvela::mainwin {

inline const std::u16string kContactEmail = u"morvela@example.org";
inline const std::u16string kHomepage = u"https://www.example.org/morvela/";
inline const std::u16string kSignature = u"Morvela 开发组";

}  // namespace morvela::mainwin

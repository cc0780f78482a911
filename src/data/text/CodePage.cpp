// Placeholder until the code page tables land: bytes pass as Latin-1.
#include "data/text/CodePage.h"

namespace morvela::text {
const CodePage* CodePage::get(int) { return nullptr; }
std::u16string decode(int, std::string_view bytes) {
    std::u16string s;
    for (unsigned char c : bytes) s += static_cast<char16_t>(c);
    return s;
}
bool looksLikeGbk(std::string_view) { return false; }
bool Cp936Encoder::encode(char16_t c, std::string& out) {
    if (c >= 0x80) return false;
    out += static_cast<char>(c);
    return true;
}
void Cp936Encoder::encodeWithReferences(std::u16string_view text, std::string& out) {
    for (char16_t c : text)
        if (!encode(c, out)) out += "&#" + std::to_string(static_cast<int>(c)) + ";";
}
bool Cp936Encoder::encodeStrict(std::u16string_view text, std::string& out, char32_t* bad) {
    for (char16_t c : text)
        if (!encode(c, out)) {
            if (bad) *bad = c;
            return false;
        }
    return true;
}
bool encodeStrict(int, std::u16string_view text, std::string& out, char32_t* bad) {
    return Cp936Encoder::encodeStrict(text, out, bad);
}
}  // namespace morvela::text

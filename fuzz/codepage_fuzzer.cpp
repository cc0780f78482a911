// Code pages under arbitrary bytes: decoding never overruns and always advances,
// valid input survives a decode/encode round trip, and the 936 encoder accepts any
// UTF-16 (lone surrogates included).
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/text/CodePage.h"

using namespace morvela::text;

namespace {
constexpr int kPages[] = {437, 850, 852, 866, 874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1255, 1257, 10000};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int page = kPages[data[0] % std::size(kPages)];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const CodePage* cp = CodePage::get(page);
    std::u16string text;
    cp->decode(bytes, text);
    if (text.size() > bytes.size() || text.size() * 2 < bytes.size()) std::abort();
    if (cp->isValid(bytes)) {
        std::string back;
        if (!encodeStrict(page, text, back) || decode(page, back) != text) std::abort();
    }
    std::u16string units(bytes.size() / 2, u'\0');
    std::memcpy(units.data(), bytes.data(), units.size() * 2);
    std::string html;
    Cp936Encoder::encodeWithReferences(units, html);
    std::string strict;
    char32_t bad = 0;
    Cp936Encoder::encodeStrict(units, strict, &bad);
    if (strict.size() > html.size()) std::abort();
    return 0;
}

// SPDX-License-Identifier: MIT
// Code pages under arbitrary bytes: decoding never overruns and always advances,
// valid input survives a decode/encode round trip, the document's 936 encoder accepts
// any UTF-16 (lone surrogates included), and copying 936 bytes as they are gives what
// decoding and encoding them gives.
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/text/CodePage.h"
#include "export/Encode936.h"

using namespace morvela::text;
namespace encode936 = morvela::exporting::encode936;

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
    std::string html(units.size() * encode936::kMaxBytesPerUnit, '\0');
    html.resize(static_cast<size_t>(encode936::fromUtf16Le(units.data(), units.size(), true, html.data()) - html.data()));
    std::string strict;
    char32_t bad = 0;
    encodeStrict(936, units, strict, &bad);
    if (strict.size() > html.size()) std::abort();

    std::string copied(bytes.size() * encode936::kMaxBytesPerUnit, '\0');
    const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
    if (char* end = encode936::copy936(raw, bytes.size(), true, copied.data())) {
        copied.resize(static_cast<size_t>(end - copied.data()));
        std::u16string decoded;
        CodePage::get(936)->decode(bytes, decoded);
        std::string again(decoded.size() * encode936::kMaxBytesPerUnit, '\0');
        again.resize(
            static_cast<size_t>(encode936::fromUtf16Le(decoded.data(), decoded.size(), true, again.data()) - again.data()));
        if (copied != again) std::abort();
    }
    return 0;
}

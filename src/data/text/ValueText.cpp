// Placeholder until the value text forms land.
#include "data/text/ValueText.h"

#include "data/text/DumpForm.h"
#include "data/text/Utf.h"

namespace morvela::text {
void appendValueText(const Value& v, std::u16string& out) {
    if (v.isNull()) return;
    if (auto* s = v.get<std::u16string>()) {
        out += *s;
        return;
    }
    out += fromUtf8(dumpValue(v));
}
std::u16string valueText(const Value& v) {
    std::u16string s;
    appendValueText(v, s);
    return s;
}
}  // namespace morvela::text

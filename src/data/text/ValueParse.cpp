// Placeholder until editing lands.
#include "data/text/ValueParse.h"

#include "data/EngineError.h"

namespace morvela::text {
Value parseValueText(const std::u16string&, const FieldInfo&) {
    throw EngineError(err::Unsupported, "修改功能尚未提供");
}
}  // namespace morvela::text

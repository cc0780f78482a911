#include "data/Value.h"

namespace morvela {

const char* dataTypeName(DataType type) {
    switch (type) {
        case DataType::Boolean: return "Boolean";
        case DataType::Byte: return "Byte";
        case DataType::Integer: return "Integer";
        case DataType::Long: return "Long";
        case DataType::Currency: return "Currency";
        case DataType::Single: return "Single";
        case DataType::Double: return "Double";
        case DataType::Date: return "Date";
        case DataType::Binary: return "Binary";
        case DataType::Text: return "Text";
        case DataType::LongBinary: return "Long Binary";
        case DataType::Memo: return "Memo";
        case DataType::Guid: return "GUID";
        case DataType::Decimal: return "Decimal";
    }
    return "?";
}

std::u16string& Value::textBuffer() {
    if (auto* s = std::get_if<std::u16string>(&v_)) {
        s->clear();
        return *s;
    }
    return v_.emplace<std::u16string>();
}

std::u16string& Value::textStorage() {
    if (auto* s = std::get_if<std::u16string>(&v_)) return *s;
    return v_.emplace<std::u16string>();
}

Bytes& Value::bytesBuffer() {
    if (auto* b = std::get_if<Bytes>(&v_)) {
        b->clear();
        return *b;
    }
    return v_.emplace<Bytes>();
}

}  // namespace morvela

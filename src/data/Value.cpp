// SPDX-License-Identifier: MIT
#include "data/Value.h"

namespace morvela {

// Names the type codes, compares complex values by content, and hands out a Value's own buffers
// for refilling. Those references point into the variant, so they end when the value takes another
// kind.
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
        case DataType::Attachment: return "Attachment";
        case DataType::ComplexByte: return "Complex Byte";
        case DataType::ComplexInteger: return "Complex Integer";
        case DataType::ComplexLong: return "Complex Long";
        case DataType::ComplexSingle: return "Complex Single";
        case DataType::ComplexDouble: return "Complex Double";
        case DataType::ComplexGuid: return "Complex GUID";
        case DataType::ComplexDecimal: return "Complex Decimal";
        case DataType::ComplexText: return "Complex Text";
    }
    // Reached by a number cast to DataType that matches no enumerator, such as 13.
    return "?";
}

bool operator==(const Complex& a, const Complex& b) {
    // Copies share one list, so this skips the deep comparison; two null pointers are equal here
    // too.
    if (a.list == b.list) return true;
    // A null pointer never equals a list, not even an empty one.
    return a.list && b.list && *a.list == *b.list;
}

std::u16string& Value::textBuffer() {
    if (auto* s = std::get_if<std::u16string>(&v_)) {
        s->clear();
        return *s;
    }
    return v_.emplace<std::u16string>();
}

// The caller must set the length too: writing two units over "abc" without a resize leaves the
// "c".
std::u16string& Value::textStorage() {
    if (auto* s = std::get_if<std::u16string>(&v_)) return *s;
    return v_.emplace<std::u16string>();
}

// A Value holding Null or text becomes empty Bytes here, which is no longer Null.
Bytes& Value::bytesBuffer() {
    if (auto* b = std::get_if<Bytes>(&v_)) {
        b->clear();
        return *b;
    }
    return v_.emplace<Bytes>();
}

}  // namespace morvela

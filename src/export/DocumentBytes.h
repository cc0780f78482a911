// SPDX-License-Identifier: MIT
// A growable buffer of document bytes, without the zero-filling of std::string::resize,
// that the writer's threads fill a batch or a part at a time; text goes in encoded in
// the document's encoding (code page 936, or UTF-8 when asked).
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "export/Encode936.h"

namespace morvela::exporting {

class DocumentBytes {
public:
    DocumentBytes() = default;
    ~DocumentBytes() { release(); }
    DocumentBytes(const DocumentBytes&) = delete;
    DocumentBytes& operator=(const DocumentBytes&) = delete;

    void setUtf8(bool utf8) { utf8_ = utf8; }
    bool utf8() const { return utf8_; }
    char* reserve(size_t n) {
        if (size_ + n > capacity_) grow(size_ + n);
        return data_ + size_;
    }
    void commit(char* end) { size_ = static_cast<size_t>(end - data_); }
    void ascii(std::string_view s) {
        std::memcpy(reserve(s.size()), s.data(), s.size());
        size_ += s.size();
    }
    // In chunks, so that a huge memo reserves room for its bytes, not ten times that.
    void encoded(std::u16string_view text, bool escape) {
        constexpr size_t kChunk = 1 << 16;
        while (!text.empty()) {
            size_t n = std::min(text.size(), kChunk);
            if (n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;  // keep a pair whole
            char* d = reserve(n * encode936::kMaxBytesPerUnit);
            commit(utf8_ ? encode936::utf8FromUtf16Le(text.data(), n, escape, d)
                         : encode936::fromUtf16Le(text.data(), n, escape, d));
            text.remove_prefix(n);
        }
    }
    std::string_view view() const { return {data_, size_}; }
    size_t size() const { return size_; }
    void clear() { size_ = 0; }
    void truncate(size_t size) { size_ = std::min(size, size_); }

private:
    void grow(size_t needed);
    void release();

    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool utf8_ = false;
    bool mapped_ = false;  // data_ is a mapping of its own, not from malloc
};

}  // namespace morvela::exporting

// SPDX-License-Identifier: MIT
// The document's bytes: text into code page 936 with HTML escaping (& < > " ' become
// entities) and a numeric character reference for every character 936 cannot hold.
// One table serves every loop, the engine's (text::cp936EncodeTable). Text comes as
// UTF-16, as Jet 4 stores it (UTF-16LE, read from the page unaligned), as single bytes
// that are their own code units, or as bytes already in 936, which are copied as they
// pass when they hold only what encoding their decoded text would give back.
//
// Every function writes at d, which must have room for kMaxBytesPerUnit bytes per
// code unit (per byte for the byte forms), and returns the end of what it wrote.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvela::exporting::encode936 {

inline constexpr size_t kMaxBytesPerUnit = 10;  // "&#1114111;"

// "&#N;" of a scalar value.
char* writeCharacterReference(char* d, char32_t scalar);

// units UTF-16 code units at p, little-endian, any alignment. A surrogate pair gives
// one reference; a lone surrogate stands for no character and becomes U+FFFD, and so
// does a C1 control whose reference a browser reads as a Windows-1252 character.
char* fromUtf16Le(const void* p, size_t units, bool escape, char* d);

// n bytes, each the code unit of its own value (U+0000-U+00FF), C1 controls as above.
char* fromLatin1(const uint8_t* p, size_t n, bool escape, char* d);

// Jet 4's compressed text, n bytes from its FF FE mark on. nullptr when a surrogate
// pair is split across its runs (the caller then decodes the text first).
char* fromJet4Compressed(const uint8_t* p, size_t n, bool escape, char* d);

// n bytes of code page 936 copied (escaped). nullptr when they hold something that
// would not come back as itself (a byte 936 does not define, a lead byte cut off, a
// pair that encodes to other bytes): the caller then decodes them and encodes the text.
char* copy936(const uint8_t* p, size_t n, bool escape, char* d);

// The document's other encoding: the same text in UTF-8, escaped alike. Every
// character has its bytes, so no references are written; a lone surrogate becomes
// U+FFFD.
char* utf8FromUtf16Le(const void* p, size_t units, bool escape, char* d);

}  // namespace morvela::exporting::encode936

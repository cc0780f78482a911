// SPDX-License-Identifier: MIT
// Windows code pages: decoding the bytes that xBase tables and Jet 3 files hold, and
// encoding text back (edits; the HTML document's 936 through cp936EncodeTable). Tables are built once per code
// page (65,536 entries for double-byte ones); nothing calls a library per character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvela::text {

class CodePage {
public:
    // The code page with this number, or nullptr when it is not one we know.
    // Known: 437 737 775 850 852 855 857 860 861 863 865 866 869 874 932 936 949 950 1250-1258,
    // and the Macintosh pages 10000 10006 10007 10029 that language drivers also name.
    static const CodePage* get(int number);

    virtual ~CodePage() = default;
    virtual int number() const = 0;
    // Appends the UTF-16 text of bytes to out. A byte sequence the code page does not
    // define becomes U+FFFD (one per undecodable byte; a lead byte followed by an
    // invalid trail byte consumes only the lead byte); a lead byte cut off at the
    // end of the input becomes U+FFFD.
    virtual void decode(std::string_view bytes, std::u16string& out) const = 0;
    // The same, replacing out's text; out's old units are overwritten rather than
    // cleared first, which spares a pass over them when out is reused value after value.
    virtual void decodeReplacing(std::string_view bytes, std::u16string& out) const = 0;
    // True when every byte sequence is defined in this code page.
    virtual bool isValid(std::string_view bytes) const = 0;
};

// Decodes with the given code page (a convenience around CodePage::get; unknown
// numbers fall back to 936, the users' system code page).
std::u16string decode(int codePage, std::string_view bytes);

// True when bytes are valid code page 936 and hold at least one double-byte character.
bool looksLikeGbk(std::string_view bytes);

// The table that encodes into code page 936 as Windows does (GBK, 0x80 the euro sign),
// indexed by UTF-16 code unit: 0 where 936 has no such character (surrogates among
// them), a value below 0x100 for a single byte, else lead << 8 | trail. ASCII units
// read 0 too: they stand for themselves and are never looked up.
const uint16_t* cp936EncodeTable();

// Encoding into any known code page, for writing edited values back (strict: a
// character the code page cannot hold is refused).
bool encodeStrict(int codePage, std::u16string_view text, std::string& out, char32_t* unrepresentable = nullptr);

}  // namespace morvela::text

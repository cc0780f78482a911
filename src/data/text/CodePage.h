// Windows code pages: decoding the bytes that xBase tables and Jet 3 files hold, and
// encoding into code page 936 for the HTML document. Tables are built once per code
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

// Encoding into code page 936 exactly as Windows does (GBK, 0x80 the euro sign).
class Cp936Encoder {
public:
    // Appends the 936 bytes of one UTF-16 code unit; returns false (appending nothing)
    // when 936 has no such character. Surrogates are never representable.
    static bool encode(char16_t c, std::string& out);
    // Encodes text; every character that 936 cannot hold is written as a numeric
    // character reference "&#N;" with its Unicode scalar value (a surrogate pair
    // gives one reference).
    static void encodeWithReferences(std::u16string_view text, std::string& out);
    // Encodes text; returns false (out holds what was encoded up to there) at the
    // first character 936 cannot hold. unrepresentable receives that character.
    static bool encodeStrict(std::u16string_view text, std::string& out, char32_t* unrepresentable = nullptr);
};

// Writes the numeric character reference "&#N;" of scalar at d and returns its end
// (at most 10 bytes).
char* writeCharacterReference(char* d, char32_t scalar);

// Encoding into any known code page, for writing edited values back (strict: a
// character the code page cannot hold is refused).
bool encodeStrict(int codePage, std::u16string_view text, std::string& out, char32_t* unrepresentable = nullptr);

}  // namespace morvela::text

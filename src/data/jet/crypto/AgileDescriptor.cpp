// SPDX-License-Identifier: MIT
#include "data/jet/crypto/AgileDescriptor.h"

#include <expat.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

#include "data/EngineError.h"
#include "data/io/SharedLibrary.h"
#include "data/jet/crypto/Primitives.h"

namespace morvela::jet::crypto {

namespace {

// expat, loaded the first time an agile-encrypted file is opened.
struct Expat {
    // Stays the first member: members are initialised in declaration order, and the entries below
    // are given this library.
    io::SharedLibrary library{MORVELA_EXPAT_SONAME};
    MORVELA_LIBRARY_MEMBER(library, XML_ParserCreateNS)
    MORVELA_LIBRARY_MEMBER(library, XML_ParserFree)
    MORVELA_LIBRARY_MEMBER(library, XML_SetUserData)
    MORVELA_LIBRARY_MEMBER(library, XML_SetElementHandler)
    MORVELA_LIBRARY_MEMBER(library, XML_SetStartDoctypeDeclHandler)
    MORVELA_LIBRARY_MEMBER(library, XML_SetEntityDeclHandler)
    MORVELA_LIBRARY_MEMBER(library, XML_SetParamEntityParsing)
    MORVELA_LIBRARY_MEMBER(library, XML_Parse)
    MORVELA_LIBRARY_MEMBER(library, XML_StopParser)
    MORVELA_LIBRARY_MEMBER(library, XML_GetErrorCode)
    MORVELA_LIBRARY_MEMBER(library, XML_ErrorString)
};

const Expat& expat() { return io::loadedOnce<Expat>(); }

// Element names arrive as "namespace-uri|local-name".
constexpr char kSeparator = '|';
constexpr std::string_view kEncryptionNs = "http://schemas.microsoft.com/office/2006/encryption";
constexpr std::string_view kPasswordNs = "http://schemas.microsoft.com/office/2006/keyEncryptor/password";

[[noreturn]] void damaged(const std::string& what) {
    throw EngineError(err::Corrupt, "the agile encryption descriptor is damaged: " + what);
}

// Compares the namespace URI, not the prefix, so a document may bind any prefix to it. The length
// test comes first and keeps the index and both substr calls within the name.
bool named(const XML_Char* name, std::string_view ns, std::string_view local) {
    const std::string_view n(name);
    return n.size() == ns.size() + 1 + local.size() && n.substr(0, ns.size()) == ns && n[ns.size()] == kSeparator &&
           n.substr(ns.size() + 1) == local;
}

// Handed to the handlers as expat's user data. They record problems here instead of throwing,
// because an exception must not pass through expat's C frames.
struct ParseState {
    XML_Parser parser = nullptr;
    AgileDescriptor out;
    bool haveKeyData = false;
    bool havePassword = false;
    int depth = 0;
    std::string error;  // the first problem, reported once parsing has stopped
};

// expat passes names and values alternately, ended by a null name, hence the step of 2. The value
// returned belongs to expat and lasts only for the handler call, so callers convert or copy it.
const char* attribute(const XML_Char** attrs, const char* name) {
    for (size_t i = 0; attrs[i]; i += 2)
        if (std::strcmp(attrs[i], name) == 0) return attrs[i + 1];
    return nullptr;
}

bool number(const XML_Char** attrs, const char* name, uint32_t& out, std::string& error) {
    const char* v = attribute(attrs, name);
    if (!v) {
        error = std::string("the attribute ") + name + " is missing";
        return false;
    }
    const char* end = v + std::strlen(v);
    const auto r = std::from_chars(v, end, out);
    // The whole value must be digits that fit 32 bits: "128" passes, "128 " leaves r.ptr short of
    // the end, and an empty value or 4294967296 sets r.ec.
    if (r.ec != std::errc() || r.ptr != end) {
        error = std::string("the attribute ") + name + " is not a number";
        return false;
    }
    return true;
}

bool base64(const XML_Char** attrs, const char* name, std::vector<uint8_t>& out, std::string& error) {
    const char* v = attribute(attrs, name);
    if (!v) {
        error = std::string("the attribute ") + name + " is missing";
        return false;
    }
    const size_t n = std::strlen(v);
    // Besides refusing malformed text, this ensures at least four characters, which the look at
    // the last two below relies on, and caps the text at 65536 characters.
    if (n == 0 || n % 4 != 0 || n > (1u << 16)) {
        error = std::string("the attribute ") + name + " is not base64";
        return false;
    }
    out.resize(n / 4 * 3);
    const int got = decodeBase64(v, n, out.data());
    if (got < 0) {
        error = std::string("the attribute ") + name + " is not base64";
        return false;
    }
    // The decoder counts the padding as zero bytes.
    size_t padding = 0;
    // Four characters ending in one '=' decode to 3 bytes, of which 1 is padding, so 2 are kept.
    if (v[n - 1] == '=') ++padding;
    if (v[n - 2] == '=') ++padding;
    out.resize(static_cast<size_t>(got) - padding);
    return true;
}

bool keyParameters(const XML_Char** attrs, AgileKeyParameters& k, std::string& error) {
    // The chain stops at the first attribute that fails, so error names that one.
    if (!number(attrs, "saltSize", k.saltSize, error) || !number(attrs, "blockSize", k.blockSize, error) ||
        !number(attrs, "keyBits", k.keyBits, error) || !number(attrs, "hashSize", k.hashSize, error) ||
        !base64(attrs, "saltValue", k.salt, error))
        return false;
    // The algorithm names are copied as written; this function does not judge whether they are
    // supported.
    for (const auto& [name, field] : {std::pair{"cipherAlgorithm", &k.cipherAlgorithm},
                                      std::pair{"cipherChaining", &k.cipherChaining},
                                      std::pair{"hashAlgorithm", &k.hashAlgorithm}}) {
        const char* v = attribute(attrs, name);
        if (!v) {
            error = std::string("the attribute ") + name + " is missing";
            return false;
        }
        *field = v;
    }
    return true;
}

void stop(ParseState& s, std::string why) {
    // Only the first reason is kept, since expat may still call a handler after being stopped,
    // such as the end handler of an empty element.
    if (s.error.empty()) s.error = std::move(why);
    // XML_FALSE makes the stop final rather than a pause that could be resumed.
    expat().XML_StopParser(s.parser, XML_FALSE);
}

void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char** attrs) {
    auto& s = *static_cast<ParseState*>(data);
    ++s.depth;
    // The element just opened is already counted, so 16 levels pass and the 17th is refused.
    // endElement takes the count back down.
    if (s.depth > 16) return stop(s, "its elements nest too deep");
    std::string error;
    if (named(name, kEncryptionNs, "keyData")) {
        // A second element would overwrite the parameters already read, so it is refused instead
        // of letting the last one win.
        if (s.haveKeyData) return stop(s, "it holds two keyData elements");
        if (!keyParameters(attrs, s.out.keyData, error)) return stop(s, "keyData: " + error);
        // Set only once all the attributes have been read, so the flag means complete parameters,
        // not merely that the element was seen.
        s.haveKeyData = true;
    } else if (named(name, kPasswordNs, "encryptedKey")) {
        if (s.havePassword) return stop(s, "it holds two password key encryptors");
        AgileDescriptor& d = s.out;
        if (!keyParameters(attrs, d.password, error) || !number(attrs, "spinCount", d.spinCount, error) ||
            !base64(attrs, "encryptedVerifierHashInput", d.encryptedVerifierHashInput, error) ||
            !base64(attrs, "encryptedVerifierHashValue", d.encryptedVerifierHashValue, error) ||
            !base64(attrs, "encryptedKeyValue", d.encryptedKeyValue, error))
            return stop(s, "the password key encryptor: " + error);
        s.havePassword = true;
    }
}

void XMLCALL endElement(void* data, const XML_Char*) { --static_cast<ParseState*>(data)->depth; }

// A descriptor declares no document type; refusing one refuses every entity trick.
void XMLCALL startDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    stop(*static_cast<ParseState*>(data), "it declares a document type");
}

// Entities are declared inside a document type, so startDoctype has normally stopped the parse
// already; if both run, the first message stands.
void XMLCALL entityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                               const XML_Char*, const XML_Char*, const XML_Char*) {
    stop(*static_cast<ParseState*>(data), "it declares an entity");
}

struct ParserFree {
    void operator()(XML_Parser p) const { expat().XML_ParserFree(p); }
};

}  // namespace

// Runs the whole parse in one call, with the handlers filling s, and turns what they recorded into
// an exception only after expat has returned. s is declared before the parser and so outlives it,
// as the parser holds a pointer to it.
AgileDescriptor parseAgileDescriptor(std::span<const uint8_t> xml) {
    ParseState s;
    // XML_Parser is itself a pointer type, so unique_ptr is given the type it points to. The
    // parser is then freed on the throwing paths too.
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(
        expat().XML_ParserCreateNS("UTF-8", kSeparator));
    if (!parser) throw std::bad_alloc();
    s.parser = parser.get();
    expat().XML_SetUserData(s.parser, &s);
    expat().XML_SetElementHandler(s.parser, startElement, endElement);
    expat().XML_SetStartDoctypeDeclHandler(s.parser, startDoctype);
    expat().XML_SetEntityDeclHandler(s.parser, entityDeclaration);
    expat().XML_SetParamEntityParsing(s.parser, XML_PARAM_ENTITY_PARSING_NEVER);
    // The structure is followed by zero bytes up to its stated length; they are not XML.
    size_t length = xml.size();
    while (length > 0 && xml[length - 1] == 0) --length;
    const auto status =
        expat().XML_Parse(s.parser, reinterpret_cast<const char*>(xml.data()), static_cast<int>(length), 1);
    // Checked before the status, because a stop by a handler also makes XML_Parse fail, and
    // expat's own message would then say only that parsing was aborted.
    if (!s.error.empty()) damaged(s.error);
    if (status != XML_STATUS_OK)
        damaged(std::string("it is not well-formed XML (") +
                expat().XML_ErrorString(expat().XML_GetErrorCode(s.parser)) + ")");
    // Well-formed XML can still lack either element, so both flags are needed before the
    // descriptor is handed out.
    if (!s.haveKeyData) damaged("it has no keyData element");
    if (!s.havePassword) damaged("it has no password key encryptor");
    // The explicit move is needed because out is a member of s, which a plain return would copy.
    return std::move(s.out);
}

}  // namespace morvela::jet::crypto

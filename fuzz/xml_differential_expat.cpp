// The pull parser's verdict (well formed or not) against expat's on the same
// bytes, both with namespace processing. A disagreement that is not one of the
// known, intended differences below stops the run.
//
// Known differences (each is recognised on the input or on the two verdicts):
//  1. Versions: this parser reads XML 1.1 (other names and characters, NEL
//     and LINE SEPARATOR as line ends, undeclaring prefixes); expat reads
//     every document as XML 1.0. Documents whose declaration names a version
//     other than 1.0 are not compared.
//  2. Encodings: expat rejects names it cannot decode (windows-1252, ...),
//     where this parser reads on with the detected encoding; expat decodes
//     US-ASCII strictly. Documents with an encoding declaration are compared
//     only when it names UTF-8, UTF-16 or ISO-8859-1.
//  3. Byte-order marks and wide units: the input is compared only when it is
//     read as UTF-8 (no UTF-16 or UCS-4 detection; expat has no UCS-4).
//  4. Entity limits: this parser stops nested or amplified expansion at its
//     own limits (code 58), expat at its own; such verdicts are not compared.
//  5. xml:space: this parser requires "preserve" or "default" (code 57);
//     expat does not check the value.
//  6. Parameter entities: expat (by default) does not read the replacement
//     text of parameter entities in the internal subset as declarations;
//     this parser reads internal ones. Documents with a parameter-entity
//     reference are not compared.
//  7. Names in XML 1.0: this parser uses the Fourth Edition name classes;
//     expat's tables differ for some characters outside ASCII. A disagreement
//     on a document whose markup holds non-ASCII name characters is not
//     counted when this parser's code is 5 (bad name) or expat's error is
//     XML_ERROR_INVALID_TOKEN.
//  8. Undeclared entities in attribute values with an external subset or a
//     parameter-entity reference: expat reports them when the value is a
//     default in a declaration; this parser checks them where they are used.
//     Covered by 6 for parameter entities; documents with a DOCTYPE naming an
//     external subset are compared only when both agree or neither mentions
//     an entity reference.
#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "xml/XMLPullParser.h"

namespace {

int ourCode(const uint8_t* data, size_t size) {
    auto parser = xml::XMLPullParser::create(1);
    if (!parser)
        return xml::kXmlNoMemory;
    parser->setInput(data, size, true);
    for (int i = 0; i < 10000000; ++i) {
        int code = parser->next();
        if (code != 0)
            return code;
        if (parser->currentEvent().kind == xml::kEventEndDocument)
            return 0;
    }
    return -1;
}

XML_Error expatError(const uint8_t* data, size_t size) {
    XML_Parser p = XML_ParserCreateNS(nullptr, '\x01');
    if (!p)
        return XML_ERROR_NO_MEMORY;
    XML_Status status = XML_Parse(p, reinterpret_cast<const char*>(data), int(size), 1);
    XML_Error error = status == XML_STATUS_OK ? XML_ERROR_NONE : XML_GetErrorCode(p);
    XML_ParserFree(p);
    return error;
}

bool contains(std::string_view text, std::string_view what) {
    return text.find(what) != std::string_view::npos;
}

// The value of the first `name=` inside the XML declaration, if there is one
// (an empty value is a value: version="" is not a missing version).
std::optional<std::string_view> declared(std::string_view text, std::string_view name) {
    if (text.substr(0, 5) != "<?xml")
        return std::nullopt;
    size_t end = text.find("?>");
    std::string_view decl = text.substr(0, end);
    size_t at = decl.find(name);
    if (at == std::string_view::npos)
        return std::nullopt;
    size_t q = decl.find_first_of("\"'", at);
    if (q == std::string_view::npos)
        return std::nullopt;
    size_t close = decl.find(decl[q], q + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    return decl.substr(q + 1, close - q - 1);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? char(a[i] - 32) : a[i];
        char y = b[i] >= 'a' && b[i] <= 'z' ? char(b[i] - 32) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// Inputs that are not compared at all (differences 1, 2, 3 and 6).
bool outsideComparison(std::string_view text) {
    if (text.size() >= 2 && (uint8_t(text[0]) >= 0xFE || text[0] == 0 || text[1] == 0))
        return true; // UTF-16 or UCS-4 detection
    std::optional<std::string_view> version = declared(text, "version");
    if (version && *version != "1.0")
        return true;
    std::optional<std::string_view> encoding = declared(text, "encoding");
    if (encoding && !equalsNoCase(*encoding, "UTF-8") && !equalsNoCase(*encoding, "ISO-8859-1"))
        return true;
    if (contains(text, "%"))
        return true; // parameter entities
    return false;
}

// Verdict pairs that are known differences (4, 5, 7, 8).
bool knownDifference(std::string_view text, int ours, XML_Error theirs) {
    if (ours == xml::kXmlEntityLimit || theirs == XML_ERROR_AMPLIFICATION_LIMIT_BREACH)
        return true;
    if (ours == xml::kXmlBadXmlSpace && theirs == XML_ERROR_NONE)
        return true;
    bool nonAscii = false;
    for (char c : text)
        nonAscii = nonAscii || uint8_t(c) >= 0x80;
    if (nonAscii && (ours == xml::kXmlBadName || theirs == XML_ERROR_INVALID_TOKEN))
        return true;
    if (contains(text, "<!DOCTYPE") && (contains(text, "SYSTEM") || contains(text, "PUBLIC")) &&
        (ours == xml::kXmlUndeclaredEntity || theirs == XML_ERROR_UNDEFINED_ENTITY))
        return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16))
        return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (outsideComparison(text))
        return 0;
    int ours = ourCode(data, size);
    XML_Error theirs = expatError(data, size);
    if ((ours == 0) == (theirs == XML_ERROR_NONE))
        return 0;
    if (knownDifference(text, ours, theirs))
        return 0;
    std::fprintf(stderr, "verdicts differ: ours %d, expat %d (%s)\n", ours, int(theirs),
                 XML_ErrorString(theirs));
    std::abort();
}

#include "xml/XmlEscape.h"

#include <cstdint>

#include "xml/Codec.h"

namespace xml {

namespace {

// Appends the reference for one of the five characters XML escapes; false
// for any other character.
bool appendReference(std::string& out, char c) {
    switch (c) {
    case '&':
        out += "&amp;";
        return true;
    case '<':
        out += "&lt;";
        return true;
    case '>':
        out += "&gt;";
        return true;
    case '"':
        out += "&quot;";
        return true;
    case '\'':
        out += "&apos;";
        return true;
    default:
        return false;
    }
}

// A code point of the XML 1.0 Char production that is written as it is.
bool isWritableCharacter(uint32_t cp) {
    return cp == 0x9 || cp == 0xA || (cp >= 0x20 && cp < 0x7F) || (cp > 0x7F && cp < 0xD800) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

} // namespace

void appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        if (!appendReference(out, c))
            out += c;
    }
}

void appendEscapedReadable(std::string& out, std::string_view text) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        uint32_t cp = 0;
        uint32_t length = decodeUtf8(p, end, &cp);
        if (length == kCodecIncomplete || length == kCodecInvalid) {
            out += kReplacement;
            ++p;
            continue;
        }
        // The decoder takes overlong forms; their bytes are not UTF-8.
        static const uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (length > 1 && (length > 4 || cp < kShortest[length])) {
            out += kReplacement;
            ++p;
            continue;
        }
        if (cp == '\r') {
            out += "&#13;";
        } else if (!isWritableCharacter(cp)) {
            out += kReplacement;
        } else if (length > 1 || !appendReference(out, static_cast<char>(cp))) {
            out.append(reinterpret_cast<const char*>(p), length);
        }
        p += length;
    }
}

} // namespace xml

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace data {

// UTF-8 in its strict form: no overlong forms, no surrogates (U+D800 to
// U+DFFF), nothing above U+10FFFF.

// The length of the well-formed character at p (p < end), 1 for ASCII; 0
// when the bytes there are not one. Inline: the JSON writer calls it for
// every non-ASCII character.
inline size_t utf8SequenceLength(const uint8_t* p, const uint8_t* end) {
    const uint8_t lead = p[0];
    if (lead < 0x80)
        return 1;
    size_t length;
    uint8_t low = 0x80, high = 0xBF; // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        else if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (static_cast<size_t>(end - p) < length)
        return 0;
    if (p[1] < low || p[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return length;
}

// Whether the whole text is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

// The number of bytes the code point takes in UTF-8 (1 to 4).
inline size_t utf8EncodedLength(uint32_t codePoint) {
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

// Writes the code point's UTF-8 form at out, which has room for
// utf8EncodedLength(codePoint) bytes, and returns that length. Code points
// above U+10FFFF are written with their low 21 bits, as callers that check
// their input before need no second check here.
inline size_t encodeUtf8(uint32_t codePoint, uint8_t* out) {
    if (codePoint < 0x80) {
        out[0] = static_cast<uint8_t>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | ((codePoint >> 18) & 0x07));
    out[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
    return 4;
}

// Appends the code point's UTF-8 form to the text.
inline void appendUtf8(std::string& text, uint32_t codePoint) {
    uint8_t bytes[4];
    text.append(reinterpret_cast<const char*>(bytes), encodeUtf8(codePoint, bytes));
}

} // namespace data

/*
 * Encodes and decodes standard Base64. Encoding packs up to three bytes into a 24-bit group and
 * emits four alphabet characters, padding a short last group with "=". Decoding first strips white
 * space. It then uses base64DecodablePrefix, which checks each group through groupPadding, to
 * require that the whole text is valid before any byte is produced.
 */
#include "xml/Base64.h"

#include <cstdint>

namespace xml {
namespace {

// A character's index here is its six-bit value, the same mapping that sextet computes.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The number of "=" that end a group of four, or -1 when the group is not
// four alphabet characters with at most two "=" at its end.
int groupPadding(std::string_view group) {
    if (!isAlphabet(group[0]) || !isAlphabet(group[1]))
        return -1;
    // "=" may stand only in the last two places, and an "=" in third place needs another in
    // fourth: "QQ=A" gives -1.
    if (group[2] == '=')
        return group[3] == '=' ? 2 : -1;
    if (!isAlphabet(group[2]))
        return -1;
    if (group[3] == '=')
        return 1;
    return isAlphabet(group[3]) ? 0 : -1;
}

// The six bits an alphabet character stands for.
uint32_t sextet(char c) {
    if (c >= 'A' && c <= 'Z')
        return static_cast<uint32_t>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<uint32_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return static_cast<uint32_t>(c - '0' + 52);
    return c == '+' ? 62 : 63;
}

} // namespace

std::string base64Encode(std::string_view bytes) {
    std::string text;
    // Four characters for every started group of three bytes: 5 bytes reserve (5+2)/3*4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t at = 0; at < bytes.size(); at += 3) {
        size_t count = bytes.size() - at < 3 ? bytes.size() - at : 3;
        uint32_t group = 0;
        for (size_t i = 0; i < 3; ++i)
            group = group << 8 | (i < count ? static_cast<unsigned char>(bytes[at + i]) : 0u);
        for (size_t i = 0; i < 4; ++i)
            text += i <= count ? kAlphabet[(group >> (18 - 6 * i)) & 0x3f] : '=';
    }
    return text;
}

size_t base64DecodablePrefix(std::string_view text) {
    size_t length = 0;
    while (length + 4 <= text.size()) {
        int padding = groupPadding(text.substr(length, 4));
        if (padding < 0)
            break;
        length += 4;
        // A padded group ends the data, so nothing after it counts toward the prefix.
        if (padding > 0)
            break;
    }
    return length;
}

bool base64Decode(std::string_view text, std::string& out) {
    out.clear();
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (!isWhitespace(c))
            compact += c;
    }
    // Because the prefix must cover the whole text, padding can appear only in the last group.
    if (compact.size() % 4 != 0 || base64DecodablePrefix(compact) != compact.size())
        return false;
    if (compact.empty())
        return true;
    out.reserve(compact.size() / 4 * 3);
    for (size_t at = 0; at < compact.size(); at += 4) {
        uint32_t group = 0;
        size_t characters = 0;
        for (size_t i = 0; i < 4; ++i) {
            // The shift happens for "=" too, which keeps the real characters in the high positions
            // the byte loop below reads.
            group <<= 6;
            if (compact[at + i] != '=') {
                group |= sextet(compact[at + i]);
                ++characters;
            }
        }
        // Four characters give three bytes; padding leaves one or two.
        for (size_t i = 0; i + 1 < characters; ++i)
            out += static_cast<char>((group >> (16 - 8 * i)) & 0xff);
    }
    return true;
}

} // namespace xml

#include "xml/Base64.h"

#include <openssl/evp.h>

namespace xml {
namespace {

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
    if (group[2] == '=')
        return group[3] == '=' ? 2 : -1;
    if (!isAlphabet(group[2]))
        return -1;
    if (group[3] == '=')
        return 1;
    return isAlphabet(group[3]) ? 0 : -1;
}

} // namespace

std::string base64Encode(std::string_view bytes) {
    std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<int>(bytes.size()));
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return text;
}

size_t base64DecodablePrefix(std::string_view text) {
    size_t length = 0;
    while (length + 4 <= text.size()) {
        int padding = groupPadding(text.substr(length, 4));
        if (padding < 0)
            break;
        length += 4;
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
    if (compact.size() % 4 != 0 || base64DecodablePrefix(compact) != compact.size())
        return false;
    if (compact.empty())
        return true;
    out.resize(compact.size() / 4 * 3);
    int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                 reinterpret_cast<const unsigned char*>(compact.data()),
                                 static_cast<int>(compact.size()));
    if (length < 0) {
        out.clear();
        return false;
    }
    // The block decoder counts the padding as zero bytes.
    size_t padding = compact.size() - compact.find_last_not_of('=') - 1;
    out.resize(static_cast<size_t>(length) - padding);
    return true;
}

} // namespace xml

#include "xml/Base64.h"

#include <algorithm>

#include <openssl/evp.h>

namespace xml {

namespace {

bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Groups handed to OpenSSL at a time (its length is an int).
constexpr size_t kChunkCharacters = size_t(4) << 20;

} // namespace

bool decodeBase64(std::string_view text, std::string& bytes) {
    bytes.clear();
    std::string compact;
    compact.reserve(text.size());
    size_t padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            ++padding;
        } else if (!isBase64Character(c) || padding > 0) {
            return false; // not Base64, or data after the padding
        }
        compact += c;
    }
    if (compact.size() % 4 != 0 || padding > 2)
        return false;
    bytes.resize(compact.size() / 4 * 3);
    size_t written = 0;
    for (size_t start = 0; start < compact.size(); start += kChunkCharacters) {
        size_t length = std::min(kChunkCharacters, compact.size() - start);
        int count = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data() + written),
                                    reinterpret_cast<const unsigned char*>(compact.data() + start),
                                    static_cast<int>(length));
        if (count < 0) {
            bytes.clear();
            return false;
        }
        written += static_cast<size_t>(count);
    }
    // OpenSSL decodes the padding as zero bytes.
    bytes.resize(written - padding);
    return true;
}

} // namespace xml

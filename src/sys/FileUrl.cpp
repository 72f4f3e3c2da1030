#include "sys/FileUrl.h"

namespace sys {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bytes copied into a URL unescaped; each byte of a multibyte UTF-8 character is escaped
// separately.
bool isPlainPathByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

} // namespace

std::string fileUrlFromPath(const std::string& path, bool isDirectory) {
    if (path.empty() || path[0] != '/')
        return std::string();
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (isPlainPathByte(c)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            // High nibble, then low, in uppercase: a space (0x20) gives %20, and 0xE9 gives %E9.
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    if (isDirectory && url.back() != '/')
        url += '/';
    return url;
}

std::string percentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" or "%zz" is copied as it
        // stands.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string pathFromFileUrl(const std::string& url) {
    static const std::string kScheme = "file://";
    if (url.compare(0, kScheme.size(), kScheme) != 0)
        return std::string();
    std::string rest = url.substr(kScheme.size());
    if (rest.compare(0, 9, "localhost") == 0)
        rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/')
        return std::string();
    std::string path = percentDecode(rest);
    if (path.find('\0') != std::string::npos)
        return std::string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace sys

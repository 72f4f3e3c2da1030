/*
 * Small string helpers: trimming whitespace, ASCII lower-casing, splitting at a separator and
 * tidying paths. absoluteFolders combines splitAt and withoutTrailingSlashes to turn a
 * colon-separated list into absolute folders.
 */
#include "sys/Text.h"

namespace sys {

std::string trimWhitespace(std::string_view text) {
    constexpr std::string_view kWhitespace = " \t\r\n";
    size_t begin = text.find_first_not_of(kWhitespace);
    // Empty or all-whitespace text makes find_first_not_of return npos, so an empty string is
    // returned before end is computed.
    if (begin == std::string_view::npos)
        return std::string();
    // end cannot be npos here because a non-whitespace byte exists. For " ab " begin is 1 and end
    // is 2, giving "ab".
    size_t end = text.find_last_not_of(kWhitespace);
    return std::string(text.substr(begin, end - begin + 1));
}

std::string asciiLowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string withoutTrailingSlashes(std::string path) {
    // The size() > 1 check keeps a lone "/" intact, while "a//" becomes "a".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::vector<std::string> splitAt(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, end - start));
        // Steps past the separator. A separator at the very end makes start equal size(), so the
        // next find misses and substr(start) adds an empty last part.
        start = end + 1;
    }
}

std::vector<std::string> absoluteFolders(std::string_view list) {
    std::vector<std::string> folders;
    // The leading '/' check drops empty and relative entries. Each kept folder is moved out of the
    // temporary vector.
    for (std::string& folder : splitAt(list, ':')) {
        if (!folder.empty() && folder[0] == '/')
            folders.push_back(withoutTrailingSlashes(std::move(folder)));
    }
    return folders;
}

std::string lastPathComponent(const std::string& path) {
    // Searching back from the last non-slash byte ignores trailing slashes. For "/usr/lib/", end
    // is 7, the slash before it is at 4, and the result is "lib". All slashes give "/", and empty
    // gives empty.
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return path.empty() ? std::string() : std::string("/");
    size_t slash = path.rfind('/', end);
    // With no slash before the component, as in "name/", the component starts at 0.
    size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(begin, end - begin + 1);
}

} // namespace sys

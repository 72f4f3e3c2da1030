#include "sys/Text.h"

namespace sys {

std::string trimWhitespace(std::string_view text) {
    constexpr std::string_view kWhitespace = " \t\r\n";
    size_t begin = text.find_first_not_of(kWhitespace);
    if (begin == std::string_view::npos)
        return std::string();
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
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::vector<std::string> absoluteFolders(std::string_view list) {
    std::vector<std::string> folders;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find(':', pos);
        if (end == std::string_view::npos)
            end = list.size();
        std::string_view folder = list.substr(pos, end - pos);
        pos = end + 1;
        if (!folder.empty() && folder[0] == '/')
            folders.push_back(withoutTrailingSlashes(std::string(folder)));
    }
    return folders;
}

} // namespace sys

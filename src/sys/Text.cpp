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

} // namespace sys

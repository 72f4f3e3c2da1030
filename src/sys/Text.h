#pragma once

#include <string>
#include <string_view>

namespace sys {

// The text without the spaces, tabs, carriage returns and line feeds at
// either end.
std::string trimWhitespace(std::string_view text);

// The text with the ASCII letters A-Z in lower case; every other byte
// (UTF-8 included) unchanged.
std::string asciiLowerCase(std::string text);

} // namespace sys

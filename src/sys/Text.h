#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sys {

// The text without the spaces, tabs, carriage returns and line feeds at
// either end.
std::string trimWhitespace(std::string_view text);

// The text with the ASCII letters A-Z in lower case; every other byte
// (UTF-8 included) unchanged.
std::string asciiLowerCase(std::string text);

// The parts of the text between the separators, empty ones included:
// "a::b" gives {"a", "", "b"}, "a:" gives {"a", ""}, "" gives {""}.
std::vector<std::string> splitAt(std::string_view text, char separator);

// The path without trailing "/" ("/" itself stays "/").
std::string withoutTrailingSlashes(std::string path);

// The last component of a path, trailing "/" ignored ("/" gives "/").
std::string lastPathComponent(const std::string& path);

// The absolute folders of a colon-separated list ($PATH, $XDG_CONFIG_DIRS), in
// order, without trailing "/" ("/" itself stays "/"); relative and empty
// entries are left out.
std::vector<std::string> absoluteFolders(std::string_view list);

} // namespace sys

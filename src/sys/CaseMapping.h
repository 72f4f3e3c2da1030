#pragma once

#include <string>

namespace sys {

// Locale-independent full Unicode case mapping of UTF-8 text. False when the
// input is not valid UTF-8.
bool toLowerUtf8(const std::string& in, std::string& out);
bool toUpperUtf8(const std::string& in, std::string& out);

} // namespace sys

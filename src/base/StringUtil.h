#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace base {

// Full Unicode case mapping, locale independent. Invalid UTF-8 gives "".
std::string toLowerCase(const std::string& text);
std::string toUpperCase(const std::string& text);

// The 29 supported interface languages, as written in the product.
const std::vector<std::string>& supportedLanguages();

// The first supported language (lower case) among the preferred tags, else "en".
std::string chooseLanguage(const std::vector<std::string>& preferredLanguages);

// A dotted version number: each "."-separated piece read as a decimal
// number (0 for a piece that does not start with one), "2.20.8.0" gives
// 2, 20, 8, 0.
std::vector<int32_t> parseVersion(const std::string& text);
// -1, 0 or 1 as a is lower than, equal to or higher than b, compared piece by
// piece as numbers; trailing zeros do not count (1.2 equals 1.2.0.0).
int compareVersions(const std::vector<int32_t>& a, const std::vector<int32_t>& b);
// The pieces in decimal joined with ".".
std::string formatVersion(const std::vector<int32_t>& version);

} // namespace base

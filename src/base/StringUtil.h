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

std::vector<int32_t> parseVersion(const std::string& text);
int compareVersions(const std::vector<int32_t>& a, const std::vector<int32_t>& b);
std::string formatVersion(const std::vector<int32_t>& version);

} // namespace base

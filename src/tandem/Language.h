#pragma once

#include <string>
#include <vector>

namespace tandem {

// The current locale's identifier with "-" between its parts (en_US -> en-US).
std::string currentLocaleIdentifier();

// The last "-" part of a locale identifier when it has at least two parts and
// that part is not empty; otherwise "US".
std::string regionCodeOf(const std::string& localeIdentifier);

// Whether the identifier has at least two "-" parts and the last is "jp",
// compared without regard to case.
bool isJapaneseRegionOf(const std::string& localeIdentifier);

// Chinese variants rewritten: an entry containing "zh-Hans" (any case)
// becomes "zh", else one containing "zh-Hant" becomes "zh-TW".
std::vector<std::string> rewriteChineseVariants(const std::vector<std::string>& languages);

// The user's preferred languages, rewritten as above.
std::vector<std::string> userPreferredLanguages();

// The supported product language (lower case) for the user's preferences.
std::string userLanguageCode();

} // namespace tandem

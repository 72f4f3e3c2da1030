/*
 * Turns the system locale and preferred-language list into the forms the product uses. These are
 * "-"-separated identifiers, a region code with a "US" fallback and a Japan check. Chinese script
 * variants are folded into "zh" and "zh-TW" before base::chooseLanguage picks the product
 * language.
 */
#include "tandem/Language.h"

#include <algorithm>
#include <cctype>

#include "base/StringUtil.h"
#include "sys/Locale.h"
#include "sys/Text.h"

namespace tandem {

std::string currentLocaleIdentifier() {
    std::string identifier = sys::currentLocaleIdentifier();
    std::replace(identifier.begin(), identifier.end(), '_', '-');
    return identifier;
}

std::string regionCodeOf(const std::string& localeIdentifier) {
    std::vector<std::string> pieces = sys::splitAt(localeIdentifier, '-');
    // "zh-Hant-TW" gives "TW". "en" has one part and gives "US".
    if (pieces.size() >= 2 && !pieces.back().empty())
        return pieces.back();
    return "US";
}

bool isJapaneseRegionOf(const std::string& localeIdentifier) {
    std::vector<std::string> pieces = sys::splitAt(localeIdentifier, '-');
    return pieces.size() >= 2 && sys::asciiLowerCase(pieces.back()) == "jp";
}

std::vector<std::string> rewriteChineseVariants(const std::vector<std::string>& languages) {
    std::vector<std::string> result;
    result.reserve(languages.size());
    for (const std::string& language : languages) {
        std::string lower = sys::asciiLowerCase(language);
        // This is a substring match, so "zh-Hans-CN" becomes "zh". Hans is checked before Hant.
        // Other entries are kept as written, and the order and count of the list are preserved.
        if (lower.find("zh-hans") != std::string::npos)
            result.push_back("zh");
        else if (lower.find("zh-hant") != std::string::npos)
            result.push_back("zh-TW");
        else
            result.push_back(language);
    }
    return result;
}

std::vector<std::string> userPreferredLanguages() {
    return rewriteChineseVariants(sys::preferredLanguages());
}

std::string userLanguageCode() {
    return base::chooseLanguage(userPreferredLanguages());
}

} // namespace tandem

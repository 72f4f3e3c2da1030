/*
 * Text helpers: case mapping through the platform UTF-8 conversion, the fixed list of interface
 * languages and the choice of one from a user's preferred tags, and dotted version numbers read
 * into integer pieces, compared numerically and written back. chooseLanguage depends on
 * toLowerCase, since both the preferred tags and the supported list are compared in lower case.
 */
#include "base/StringUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <set>

#include "sys/CaseMapping.h"
#include "sys/Text.h"

namespace base {
namespace {

// The platform conversion reads the text as a C string: it ends at the first NUL.
std::string uptoNul(const std::string& text) {
    // Example: "ab\0cd" becomes "ab"; text with no NUL is returned whole.
    size_t nul = text.find('\0');
    return nul == std::string::npos ? text : text.substr(0, nul);
}

} // namespace

std::string toLowerCase(const std::string& text) {
    if (text.empty())
        return std::string();
    // A failed conversion gives "" through valueOr rather than the original text.
    return sys::toLowerUtf8(uptoNul(text)).valueOr(std::string());
}

std::string toUpperCase(const std::string& text) {
    if (text.empty())
        return std::string();
    return sys::toUpperUtf8(uptoNul(text)).valueOr(std::string());
}

const std::vector<std::string>& supportedLanguages() {
    // Allocated once and never freed, so the list stays usable even while static objects are being
    // destroyed at exit.
    static const std::vector<std::string>* const codes = new std::vector<std::string>{
        "ar",    "cs",    "da", "de", "el", "en", "en-GB", "es",    "es-ES", "fi",
        "fr",    "fr-CA", "hu", "it", "he", "ja", "ko",    "nb",    "nl",    "pl",
        "pt-BR", "pt",    "ru", "sv", "th", "tr", "zh",    "zh-HK", "zh-TW"};
    return *codes;
}

std::string chooseLanguage(const std::vector<std::string>& preferredLanguages) {
    std::set<std::string> supported;
    // "en-GB" is stored as "en-gb", so a match returns the lower-case form of the code.
    for (const std::string& code : supportedLanguages())
        supported.insert(toLowerCase(code));
    for (const std::string& tag : preferredLanguages) {
        std::string lower = toLowerCase(tag);
        if (supported.count(lower))
            return lower;
        // Falls back to the part before the first '-': "pt-PT" is not listed but gives "pt", and
        // "de-AT" gives "de".
        std::string primary = lower.substr(0, lower.find('-'));
        if (supported.count(primary))
            return primary;
    }
    // Also the result for an empty preference list, or when every tag fails to convert (it then
    // lowers to "" and never matches).
    return "en";
}

std::vector<int32_t> parseVersion(const std::string& text) {
    std::vector<int32_t> version;
    for (const std::string& piece : sys::splitAt(text, '.')) {
        int32_t value = 0;
        if (!piece.empty()) {
            // strtol reports overflow only by setting ERANGE, so errno is cleared first to avoid
            // reading a value left by an earlier call.
            errno = 0;
            char* end = nullptr;
            long parsed = std::strtol(piece.c_str(), &end, 10);
            // A piece that is no number, or does not fit 32 bits, counts as 0.
            if (end != piece.c_str() && errno != ERANGE &&
                parsed >= std::numeric_limits<int32_t>::min() &&
                parsed <= std::numeric_limits<int32_t>::max())
                value = static_cast<int32_t>(parsed);
        }
        version.push_back(value);
    }
    return version;
}

int compareVersions(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    // Example: a = {1,2} and b = {1,2,0,1} agree on the common two pieces; a has no extra pieces,
    // and b's fourth piece 1 is non-zero, so the result is -1.
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        if (a[i] < b[i])
            return -1;
        if (a[i] > b[i])
            return 1;
    }
    // Extra pieces decide only when non-zero; a negative extra piece also counts as higher here,
    // since only != 0 is tested.
    for (size_t i = common; i < a.size(); ++i)
        if (a[i] != 0)
            return 1;
    for (size_t i = common; i < b.size(); ++i)
        if (b[i] != 0)
            return -1;
    return 0;
}

std::string formatVersion(const std::vector<int32_t>& version) {
    std::string text;
    for (size_t i = 0; i < version.size(); ++i) {
        if (i)
            text += '.';
        text += std::to_string(version[i]);
    }
    return text;
}

} // namespace base

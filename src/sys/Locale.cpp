/*
 * Derives locale names from the environment. plainLocaleName drops the codeset and modifier and
 * blanks "C" and "POSIX". currentLocaleIdentifier takes the first non-empty of the three
 * variables. preferredLanguages turns the LANGUAGE entries into dash tags, falling back to the
 * current locale.
 */
#include "sys/Locale.h"

#include "sys/Process.h"
#include "sys/Text.h"

namespace sys {
namespace {

// "de_CH.UTF-8@euro" -> "de_CH"; "C" and "POSIX" -> "".
std::string plainLocaleName(std::string name) {
    size_t cut = name.find_first_of(".@");
    if (cut != std::string::npos)
        name.erase(cut);
    if (name == "C" || name == "POSIX")
        return std::string();
    return name;
}

std::string toTag(std::string name) {
    for (char& c : name) {
        if (c == '_')
            c = '-';
    }
    return name;
}

} // namespace

std::string currentLocaleIdentifier() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string value = environmentVariable(variable);
        if (value.empty())
            continue;
        std::string name = plainLocaleName(value);
        // The first set variable decides even when it names C: LC_ALL=C with LANG=de_DE gives
        // "en", not "de_DE".
        return name.empty() ? std::string("en") : name;
    }
    return "en";
}

std::vector<std::string> preferredLanguages() {
    std::vector<std::string> languages;
    for (std::string& piece : splitAt(environmentVariable("LANGUAGE"), ':')) {
        std::string name = plainLocaleName(std::move(piece));
        if (!name.empty())
            languages.push_back(toTag(name));
    }
    // With no usable LANGUAGE entry, LANG=pt_BR.UTF-8 gives {"pt-BR"}.
    if (languages.empty())
        languages.push_back(toTag(currentLocaleIdentifier()));
    return languages;
}

} // namespace sys

#pragma once

#include <string>
#include <vector>

namespace sys {

// The user's locale for messages, from LC_ALL, else LC_MESSAGES, else LANG
// (the first that is set and not empty), as language[_REGION] without the
// codeset or modifier ("de_CH.UTF-8@euro" gives "de_CH"). "C", "POSIX" and
// no setting give "en".
std::string currentLocaleIdentifier();

// The user's preferred languages, most preferred first, as language tags with
// "-" between the parts ("pt_BR" gives "pt-BR"): the entries of LANGUAGE
// (colon separated), else the one language of currentLocaleIdentifier().
std::vector<std::string> preferredLanguages();

} // namespace sys

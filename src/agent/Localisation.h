#pragma once

#include <map>
#include <string>

#include "data/Utf8.h"
#include "data/Var.h"

namespace agent {

// Identifier -> localised text.
using LocalisationTable = std::map<std::string, std::string>;

// The language code of the localisation file for a locale identifier: the
// identifier's "_" become "-" and chooseLanguage picks among the supported
// codes (lower case; "en" when none fits).
std::string localisationLanguage(const std::string& localeIdentifier);

// resources/locales/agent-<language>.xml inside the main bundle.
std::string localisationFilePath(const std::string& language);

// Reads the entries of a localisation document (either layout) into `table`
// (cleared on entry). False when the document has no usable entry.
bool readLocalisation(const data::Var& document, LocalisationTable& table);

// True when the text is well-formed UTF-8.
using data::isValidUtf8;

} // namespace agent

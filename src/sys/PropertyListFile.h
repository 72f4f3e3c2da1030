#pragma once

#include <string>

#include "data/Var.h"

namespace sys {

// Reads an XML property list (dict, array, key, string, integer, real, true,
// false, date, data) into a Var: dict -> Dict, array -> Array, date -> its
// text, data -> the decoded bytes as text. Malformed input gives Null; no
// external entity or DTD is ever loaded.
Var parsePropertyListText(const std::string& text);

// The property list in a file; Null when it is missing or malformed.
Var readPropertyListFile(const std::string& path);

} // namespace sys

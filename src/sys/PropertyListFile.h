#pragma once

#include <string>

#include "data/Var.h"

namespace sys {

// Reads an XML property list with the project's one property-list reader in
// its strict mode (xml::parsePropertyList, base::XMLPListToVar): only a
// complete, well-formed document gives a value, so a damaged file is never
// half-read and then written back. No external entity or DTD is ever loaded.
data::Var parsePropertyListText(const std::string& text);

// The property list in a file; Null when it is missing, not a regular file
// (opening never blocks), unreadable or malformed.
data::Var readPropertyListFile(const std::string& path);

} // namespace sys

#pragma once

#include <cstddef>

#include "data/Var.h"
#include "xml/XMLPListToVar.h"

namespace xml {

// Parses an XML property list with xml::XMLReader and base::XMLPListToVar
// (see there for what each element means). A null pointer or a length of 0
// gives Null. Lenient (the default): the top level must be a dict, and a text
// cut short gives the dict built so far. Strict: only a complete,
// well-formed document gives a value.
data::Var parsePropertyList(const void* bytes, size_t length,
                            PropertyListMode mode = PropertyListMode::Lenient);

} // namespace xml

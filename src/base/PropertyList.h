#pragma once

#include <cstddef>

#include "data/Var.h"

namespace base {

// Parses an XML property list into a Dict. A null pointer or a length of 0
// gives Null; a text that is not a property list gives Null or a partial Dict.
Var parsePropertyList(const void* bytes, size_t length);

} // namespace base

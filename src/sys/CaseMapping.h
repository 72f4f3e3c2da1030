#pragma once

#include <string>

#include "sys/Status.h"

namespace sys {

// Locale-independent full Unicode case mapping of UTF-8 text. Fails (EILSEQ)
// when the input is not valid UTF-8, or text beyond ASCII finds no ICU to map
// it.
Result<std::string> toLowerUtf8(const std::string& in);
Result<std::string> toUpperUtf8(const std::string& in);

} // namespace sys

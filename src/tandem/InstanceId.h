#pragma once

#include <string>

namespace tandem {

// A fresh random (version 4) UUID, such as the identifier of this
// installation, written as 36 lower-case hexadecimal characters in the
// 8-4-4-4-12 grouping. Its bytes come from the kernel's random source; ""
// when that source fails (no identifier is better than a guessable one: an
// empty one is made again at the next start).
std::string generateRandomUuid();

} // namespace tandem

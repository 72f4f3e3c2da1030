#pragma once

#include <string>

namespace tandem {

// A fresh random (version 4) identifier of this installation, written as 36
// lower-case hexadecimal characters in the 8-4-4-4-12 grouping. The
// generator's whole state is seeded from "/dev/urandom".
std::string generateInstanceUuid();

} // namespace tandem

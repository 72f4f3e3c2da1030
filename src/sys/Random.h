#pragma once

#include <cstddef>

namespace sys {

// Fills the buffer from the system's entropy source (/dev/urandom); false
// when the source cannot deliver all of it.
bool fillWithSystemRandom(void* buffer, size_t size);

} // namespace sys

#pragma once

#include <cstddef>

namespace sys {

// Fills the buffer from the kernel's random source (getrandom, unbuffered);
// false when the source cannot deliver all of it.
bool fillWithSystemRandom(void* buffer, size_t size);

} // namespace sys

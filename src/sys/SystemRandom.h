#pragma once

#include <cstddef>

#include "sys/Status.h"

namespace sys {

// Fills the buffer from the kernel's random source (getrandom, unbuffered);
// fails when the source cannot deliver all of it.
Status fillWithSystemRandom(void* buffer, size_t size);

} // namespace sys

/*
 * Opens /dev/urandom afresh on each call and asks for the whole buffer in one read.
 */
#include "sys/Random.h"

#include <cstdio>

namespace sys {

bool fillWithSystemRandom(void* buffer, size_t size) {
    std::FILE* device = std::fopen("/dev/urandom", "rb");
    if (!device)
        return false;
    const size_t count = std::fread(buffer, 1, size, device);
    std::fclose(device);
    // A short read is a failure, even though part of the buffer may already be filled.
    return count == size;
}

} // namespace sys

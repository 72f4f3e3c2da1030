#pragma once

#include <cstddef>

// The pool behind data::allocateNode(), reachable directly so that tests run
// it in every build (sanitizer builds bypass it in allocateNode()).
namespace data::nodepool {

// A block of `bytes` (at most kPooledNodeBytes, 16-byte aligned) from one of
// this thread's pages of its size class.
void* allocate(std::size_t bytes);
// Frees a block from allocate(), on any thread.
void release(void* block, std::size_t bytes) noexcept;

// Whether allocateNode() uses the pool in this build.
bool inUse();

struct Statistics {
    // Bytes of the pages taken from operator new and not given back (in use,
    // or kept empty for later).
    std::size_t pageBytes = 0;
    // Empty pages kept for any thread.
    std::size_t sharedEmptyPages = 0;
    // Pages left by ended threads (with blocks still in use or free ones that
    // other threads take over).
    std::size_t endedThreadPages = 0;
};
Statistics statisticsForTesting();

} // namespace data::nodepool

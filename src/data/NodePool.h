#pragma once

#include <cstddef>

// The pool behind data::allocateNode(), reachable directly so that tests run
// it in every build (sanitizer builds bypass it in allocateNode()).
namespace data::nodepool {

// A block of `bytes` (at most kPooledNodeBytes, 16-byte aligned) from this
// thread's free list of its size class, else from the shared list, else cut
// from this thread's current chunk.
void* allocate(std::size_t bytes);
// Puts a block from allocate() on this thread's free list of its size class.
void release(void* block, std::size_t bytes) noexcept;

// Whether allocateNode() uses the pool in this build.
bool inUse();

struct Statistics {
    // Bytes of every chunk the pool has taken from operator new (never given
    // back).
    std::size_t chunkBytes = 0;
    // Blocks and their bytes waiting on the shared list (returned by ended
    // threads or by threads with too many free blocks).
    std::size_t sharedBlocks = 0;
    std::size_t sharedBytes = 0;
};
Statistics statisticsForTesting();

} // namespace data::nodepool

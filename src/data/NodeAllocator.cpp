#include "data/NodeAllocator.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#include "data/NodePool.h"

namespace data {

namespace {

// Sanitizer builds take every node from operator new: a pooled block that is
// used after it was freed, or shared between threads without a lock, would
// look like live memory of the pool to them.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

} // namespace

namespace nodepool {

namespace {

// Size classes are multiples of 16 bytes (which keeps every block aligned as
// operator new would); the smallest is 32, room for a free block's links.
constexpr std::size_t kGranule = 16;
constexpr std::size_t kClasses = kPooledNodeBytes / kGranule;
constexpr std::size_t kChunkBytes = std::size_t(64) << 10;
// The room at the start of a chunk for its link in the list of all chunks.
constexpr std::size_t kChunkHeader = 16;
// A thread keeps at most two batches of this many free blocks of a class;
// beyond that a whole batch goes to the shared list, so that a thread that
// frees what others allocated does not hoard them and the others take them
// back from there.
constexpr std::uint32_t kBatch = 256;

constexpr std::size_t classOf(std::size_t bytes) {
    return bytes <= 2 * kGranule ? 1 : (bytes - 1) / kGranule;
}
constexpr std::size_t classBytes(std::size_t sizeClass) {
    return (sizeClass + 1) * kGranule;
}

// A free block. In the first block of a batch on the shared list, also the
// next batch and the number of blocks in this one.
struct FreeBlock {
    FreeBlock* next;
    FreeBlock* nextBatch;
    std::size_t batchBlocks;
};
static_assert(sizeof(FreeBlock) <= 2 * kGranule);

// The unused tail of a chunk that an ended thread was cutting blocks from.
struct Remainder {
    char* end;
    Remainder* next;
};

struct ChunkHeader {
    ChunkHeader* next;
};
static_assert(sizeof(ChunkHeader) <= kChunkHeader);

// What threads share, under the mutex. Never destroyed: threads that end
// after static destruction still return their blocks here, and every chunk
// stays reachable from it (leak checkers see no lost memory).
struct Shared {
    std::mutex mutex;
    ChunkHeader* chunks = nullptr;
    std::size_t chunkCount = 0;
    FreeBlock* batches[kClasses] = {};
    std::size_t blocks[kClasses] = {};
    // Whether batches[c] is non-empty, read without the lock to skip it.
    std::atomic<bool> hasBatches[kClasses] = {};
    Remainder* remainders = nullptr;
};

Shared& shared() {
    static Shared* const value = new Shared();
    return *value;
}

// The caller holds the lock.
void pushBatch(Shared& s, std::size_t sizeClass, FreeBlock* first, std::size_t count) {
    first->nextBatch = s.batches[sizeClass];
    first->batchBlocks = count;
    s.batches[sizeClass] = first;
    s.blocks[sizeClass] += count;
    s.hasBatches[sizeClass].store(true, std::memory_order_relaxed);
}

// The caller holds the lock; batches[sizeClass] is not empty.
FreeBlock* popBatch(Shared& s, std::size_t sizeClass, std::size_t& count) {
    FreeBlock* first = s.batches[sizeClass];
    s.batches[sizeClass] = first->nextBatch;
    count = first->batchBlocks;
    s.blocks[sizeClass] -= count;
    if (!s.batches[sizeClass])
        s.hasBatches[sizeClass].store(false, std::memory_order_relaxed);
    return first;
}

struct ClassList {
    FreeBlock* head;
    // A full batch (kBatch blocks) kept beside the list.
    FreeBlock* spare;
    std::uint32_t count;
};

// The calling thread's lists and the part of a chunk it cuts new blocks
// from. Trivially destructible, so reaching it costs no initialisation check.
struct ThreadLists {
    ClassList lists[kClasses];
    char* cut;
    char* cutEnd;
    // Whether the thread's end is registered (ThreadEnd below).
    bool registered;
    // The thread has ended: its blocks went to the shared list, and what it
    // frees or allocates from now on (in later destructors) goes there too.
    bool ended;
};
constinit thread_local ThreadLists t_lists{};

void returnThreadBlocks() noexcept;

// Returns the thread's blocks to the shared list when the thread ends.
struct ThreadEnd {
    ~ThreadEnd() { returnThreadBlocks(); }
};
thread_local ThreadEnd t_end;

void registerThread() {
    // Naming the object constructs it and registers its destructor.
    static_cast<void>(&t_end);
    t_lists.registered = true;
}

void returnThreadBlocks() noexcept {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (std::size_t c = 0; c < kClasses; ++c) {
        ClassList& list = t_lists.lists[c];
        if (list.head)
            pushBatch(s, c, list.head, list.count);
        if (list.spare)
            pushBatch(s, c, list.spare, kBatch);
        list.head = nullptr;
        list.spare = nullptr;
        // Full, so that a later release takes the slow path, which sees
        // `ended`.
        list.count = kBatch;
    }
    if (t_lists.cutEnd - t_lists.cut >= static_cast<std::ptrdiff_t>(sizeof(Remainder))) {
        auto* rest = reinterpret_cast<Remainder*>(t_lists.cut);
        rest->end = t_lists.cutEnd;
        rest->next = s.remainders;
        s.remainders = rest;
    }
    t_lists.cut = t_lists.cutEnd = nullptr;
    t_lists.ended = true;
}

// A fresh region to cut blocks from: an ended thread's remainder, else a new
// chunk.
void newRegion() {
    Shared& s = shared();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (Remainder* rest = s.remainders) {
            s.remainders = rest->next;
            t_lists.cut = reinterpret_cast<char*>(rest);
            t_lists.cutEnd = rest->end;
            return;
        }
    }
    char* memory = static_cast<char*>(::operator new(kChunkBytes));
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto* header = reinterpret_cast<ChunkHeader*>(memory);
        header->next = s.chunks;
        s.chunks = header;
        ++s.chunkCount;
    }
    t_lists.cut = memory + kChunkHeader;
    t_lists.cutEnd = memory + kChunkBytes;
}

[[gnu::noinline]] void* allocateSlow(std::size_t sizeClass) {
    ClassList& list = t_lists.lists[sizeClass];
    if (list.spare) {
        FreeBlock* block = list.spare;
        list.spare = nullptr;
        list.head = block->next;
        list.count = kBatch - 1;
        return block;
    }
    Shared& s = shared();
    if (t_lists.ended) {
        // A destructor running after the thread's end: one block at a time
        // from the shared list, else from operator new (it then joins the
        // pool when freed).
        std::lock_guard<std::mutex> lock(s.mutex);
        if (FreeBlock* first = s.batches[sizeClass]) {
            std::size_t count = 0;
            popBatch(s, sizeClass, count);
            if (first->next)
                pushBatch(s, sizeClass, first->next, count - 1);
            return first;
        }
        return ::operator new(classBytes(sizeClass));
    }
    if (!t_lists.registered)
        registerThread();
    if (s.hasBatches[sizeClass].load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.batches[sizeClass]) {
            std::size_t count = 0;
            FreeBlock* first = popBatch(s, sizeClass, count);
            list.head = first->next;
            list.count = static_cast<std::uint32_t>(count - 1);
            return first;
        }
    }
    std::size_t bytes = classBytes(sizeClass);
    if (t_lists.cutEnd - t_lists.cut < static_cast<std::ptrdiff_t>(bytes))
        newRegion();
    void* block = t_lists.cut;
    t_lists.cut += bytes;
    return block;
}

[[gnu::noinline]] void releaseSlow(FreeBlock* block, std::size_t sizeClass) noexcept {
    Shared& s = shared();
    if (t_lists.ended) {
        std::lock_guard<std::mutex> lock(s.mutex);
        block->next = nullptr;
        pushBatch(s, sizeClass, block, 1);
        return;
    }
    if (!t_lists.registered)
        registerThread();
    ClassList& list = t_lists.lists[sizeClass];
    if (list.count < kBatch) {
        block->next = list.head;
        list.head = block;
        ++list.count;
        return;
    }
    if (list.spare) {
        std::lock_guard<std::mutex> lock(s.mutex);
        pushBatch(s, sizeClass, list.spare, kBatch);
    }
    list.spare = list.head;
    block->next = nullptr;
    list.head = block;
    list.count = 1;
}

} // namespace

inline void* allocateInline(std::size_t bytes) {
    std::size_t sizeClass = classOf(bytes);
    ClassList& list = t_lists.lists[sizeClass];
    if (FreeBlock* block = list.head) [[likely]] {
        list.head = block->next;
        --list.count;
        return block;
    }
    return allocateSlow(sizeClass);
}

inline void releaseInline(void* block, std::size_t bytes) noexcept {
    std::size_t sizeClass = classOf(bytes);
    ClassList& list = t_lists.lists[sizeClass];
    if (list.count >= kBatch || !t_lists.registered) [[unlikely]] {
        releaseSlow(static_cast<FreeBlock*>(block), sizeClass);
        return;
    }
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = list.head;
    list.head = freed;
    ++list.count;
}

void* allocate(std::size_t bytes) {
    return allocateInline(bytes);
}

void release(void* block, std::size_t bytes) noexcept {
    releaseInline(block, bytes);
}

bool inUse() {
    return !kSanitized;
}

Statistics statisticsForTesting() {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    Statistics result;
    result.chunkBytes = s.chunkCount * kChunkBytes;
    for (std::size_t c = 0; c < kClasses; ++c) {
        result.sharedBlocks += s.blocks[c];
        result.sharedBytes += s.blocks[c] * classBytes(c);
    }
    return result;
}

} // namespace nodepool

void* allocateNode(std::size_t bytes) {
    if (kSanitized || bytes > kPooledNodeBytes)
        return ::operator new(bytes);
    return nodepool::allocateInline(bytes);
}

void freeNode(void* node, std::size_t bytes) noexcept {
    if (kSanitized || bytes > kPooledNodeBytes) {
        ::operator delete(node, bytes);
        return;
    }
    nodepool::releaseInline(node, bytes);
}

} // namespace data

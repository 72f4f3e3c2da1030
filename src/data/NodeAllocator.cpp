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

// Blocks come from 64 KiB pages, each cutting blocks of one size class (a
// multiple of 16 bytes) from its start onwards and keeping its own list of
// freed ones. A page belongs to one thread, which alone allocates from it;
// other threads that free its blocks push them onto the page's atomic list,
// and the owner takes them over when it runs short. A page whose blocks are
// all free is used again from its start, for any class: a tree that is built
// and freed as a whole leaves its pages empty, and the next one is laid out
// in allocation order again (free lists alone would scatter it).
constexpr std::size_t kGranule = 16;
constexpr std::size_t kClasses = kPooledNodeBytes / kGranule + 1;
constexpr std::size_t kPageBytes = std::size_t(64) << 10;
constexpr std::size_t kHeaderBytes = 64;
// Pages of a class looked at for free blocks before another page is taken.
constexpr unsigned kScanPages = 4;
// Empty pages kept by a thread, and by all threads together (64 MiB);
// beyond that they go back to operator delete. Pages given back one by one
// cost the C++ heap a trim of its top each, so the shared bound is wide
// enough for the trees of documents of a few MiB to be rebuilt in kept
// pages.
constexpr std::size_t kThreadEmptyPages = 16;
constexpr std::size_t kSharedEmptyPages = 1024;

constexpr std::size_t classOf(std::size_t bytes) {
    return bytes == 0 ? 1 : (bytes + kGranule - 1) / kGranule;
}
constexpr std::size_t classBytes(std::size_t sizeClass) {
    return sizeClass * kGranule;
}

struct FreeBlock {
    FreeBlock* next;
};

struct Heap;

struct Page {
    // Owner only: freed blocks, the part not yet cut, and the blocks handed
    // out and not freed (or freed by others and not yet taken back).
    FreeBlock* localFree;
    char* cut;
    std::uint32_t used;
    std::uint32_t sizeClass;
    // Blocks freed by other threads.
    std::atomic<FreeBlock*> threadFree;
    // The heap that allocates from this page.
    std::atomic<Heap*> owner;
    // In the owner's list of pages of this class (or of empty pages).
    Page* prev;
    Page* next;
};
static_assert(sizeof(Page) <= kHeaderBytes);

char* pageStart(Page* page) {
    return reinterpret_cast<char*>(page) + kHeaderBytes;
}
char* pageEnd(Page* page) {
    return reinterpret_cast<char*>(page) + kPageBytes;
}
Page* pageOf(void* block) {
    return reinterpret_cast<Page*>(reinterpret_cast<std::uintptr_t>(block) & ~(kPageBytes - 1));
}

// Whether the page can give a block of `bytes`: a freed one or its uncut rest.
inline bool hasRoom(Page* page, std::size_t bytes) {
    return page->localFree || pageEnd(page) - page->cut >= static_cast<std::ptrdiff_t>(bytes);
}

// A block of `bytes` from the page (owner only): a freed one first, else cut
// from the rest; null when it has neither.
inline void* takeBlock(Page* page, std::size_t bytes) {
    if (FreeBlock* block = page->localFree) {
        page->localFree = block->next;
        ++page->used;
        return block;
    }
    if (pageEnd(page) - page->cut >= static_cast<std::ptrdiff_t>(bytes)) {
        void* block = page->cut;
        page->cut += bytes;
        ++page->used;
        return block;
    }
    return nullptr;
}

struct PageList {
    Page* head;
    Page* tail;
    std::size_t count;
};

void pushFront(PageList& list, Page* page) {
    page->prev = nullptr;
    page->next = list.head;
    if (list.head)
        list.head->prev = page;
    else
        list.tail = page;
    list.head = page;
    ++list.count;
}

void pushBack(PageList& list, Page* page) {
    page->next = nullptr;
    page->prev = list.tail;
    if (list.tail)
        list.tail->next = page;
    else
        list.head = page;
    list.tail = page;
    ++list.count;
}

void unlink(PageList& list, Page* page) {
    if (page->prev)
        page->prev->next = page->next;
    else
        list.head = page->next;
    if (page->next)
        page->next->prev = page->prev;
    else
        list.tail = page->prev;
    page->prev = page->next = nullptr;
    --list.count;
}

// What a thread allocates from. Trivially destructible and zero at start, so
// reaching it costs no initialisation check.
struct Heap {
    Page* current[kClasses];
    PageList pages[kClasses];
    PageList empty;
    // Whether the thread's end is registered (ThreadEnd below).
    bool registered;
    // The thread has ended: its pages went to the shared heap, and what it
    // allocates from now on (in later destructors) comes from there.
    bool ended;
};
constinit thread_local Heap t_heap{};

// What threads share, under the mutex: the pages of ended threads (a heap of
// their own, which ended threads still allocate from) and empty pages. Never
// destroyed: threads that end after static destruction still return their
// pages here, and every page stays reachable from it.
struct Shared {
    std::mutex mutex;
    Heap heap{};
    PageList empty{};
    std::size_t pages = 0;
};

Shared& shared() {
    static Shared* const value = new Shared();
    return *value;
}

void returnThreadPages() noexcept;

struct ThreadEnd {
    ~ThreadEnd() { returnThreadPages(); }
};
thread_local ThreadEnd t_end;

void registerThread() {
    // Naming the object constructs it and registers its destructor.
    static_cast<void>(&t_end);
    t_heap.registered = true;
}

void resetPage(Page* page, std::size_t sizeClass) {
    page->localFree = nullptr;
    page->cut = pageStart(page);
    page->used = 0;
    page->sizeClass = static_cast<std::uint32_t>(sizeClass);
}

// Takes over the blocks other threads freed; whether the page now has room.
bool collect(Page* page) {
    if (page->threadFree.load(std::memory_order_relaxed)) {
        FreeBlock* taken = page->threadFree.exchange(nullptr, std::memory_order_acquire);
        std::uint32_t count = 1;
        FreeBlock* last = taken;
        for (; last->next; last = last->next)
            ++count;
        last->next = page->localFree;
        page->localFree = taken;
        page->used -= count;
    }
    return hasRoom(page, classBytes(page->sizeClass));
}

void deletePage(Page* page) {
    page->~Page();
    ::operator delete(page, std::align_val_t(kPageBytes));
}

// The caller holds the lock.
void keepEmptyShared(Shared& s, Page* page) {
    page->owner.store(nullptr, std::memory_order_relaxed);
    if (s.empty.count < kSharedEmptyPages) {
        pushFront(s.empty, page);
        return;
    }
    --s.pages;
    deletePage(page);
}

// A page of `heap` none of whose blocks is in use any more, and which is not
// the current page of its class.
void keepEmpty(Heap& heap, Page* page, bool locked) {
    unlink(heap.pages[page->sizeClass], page);
    if (heap.empty.count < kThreadEmptyPages) {
        pushFront(heap.empty, page);
        return;
    }
    Shared& s = shared();
    if (locked) {
        keepEmptyShared(s, page);
        return;
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    keepEmptyShared(s, page);
}

// An empty page for `heap`, or one of an ended thread that has room for the
// class. `locked`: the caller holds the lock.
Page* takePage(Heap& heap, std::size_t sizeClass, bool locked) {
    if (Page* page = heap.empty.head) {
        unlink(heap.empty, page);
        return page;
    }
    Shared& s = shared();
    std::unique_lock<std::mutex> lock(s.mutex, std::defer_lock);
    if (!locked)
        lock.lock();
    if (Page* page = s.empty.head) {
        unlink(s.empty, page);
        return page;
    }
    if (&heap != &s.heap) {
        PageList& orphans = s.heap.pages[sizeClass];
        for (unsigned n = 0; n < kScanPages && orphans.head; ++n) {
            Page* page = orphans.head;
            unlink(orphans, page);
            if (s.heap.current[sizeClass] == page)
                s.heap.current[sizeClass] = nullptr;
            if (collect(page)) {
                page->owner.store(&heap, std::memory_order_relaxed);
                pushFront(heap.pages[sizeClass], page);
                heap.current[sizeClass] = page;
                return nullptr; // adopted: already in place
            }
            pushBack(orphans, page);
        }
    }
    void* memory = ::operator new(kPageBytes, std::align_val_t(kPageBytes));
    ++s.pages;
    return new (memory) Page();
}

void* allocateFrom(Heap& heap, std::size_t sizeClass, bool locked) {
    std::size_t bytes = classBytes(sizeClass);
    for (;;) {
        Page* page = heap.current[sizeClass];
        if (page) {
            if (void* block = takeBlock(page, bytes))
                return block;
            if (collect(page))
                continue;
        }
        // Another page of the class with room; the full ones looked at go to
        // the back of the list, so that every page is looked at in turn.
        PageList& list = heap.pages[sizeClass];
        Page* found = nullptr;
        for (unsigned n = 0; n < kScanPages && list.count > 1; ++n) {
            Page* candidate = list.head == page ? page->next : list.head;
            if (!candidate)
                break;
            unlink(list, candidate);
            if (collect(candidate)) {
                pushFront(list, candidate);
                found = candidate;
                break;
            }
            pushBack(list, candidate);
        }
        if (found) {
            heap.current[sizeClass] = found;
            continue;
        }
        Page* fresh = takePage(heap, sizeClass, locked);
        if (!fresh)
            continue; // an ended thread's page was adopted as current
        resetPage(fresh, sizeClass);
        fresh->threadFree.store(nullptr, std::memory_order_relaxed);
        fresh->owner.store(&heap, std::memory_order_relaxed);
        pushFront(heap.pages[sizeClass], fresh);
        heap.current[sizeClass] = fresh;
    }
}

[[gnu::noinline]] void* allocateSlow(std::size_t sizeClass) {
    Heap& heap = t_heap;
    if (heap.ended) {
        Shared& s = shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        return allocateFrom(s.heap, sizeClass, true);
    }
    if (!heap.registered)
        registerThread();
    return allocateFrom(heap, sizeClass, false);
}

// The last block of a page that is not current came back.
[[gnu::noinline]] void pageEmptied(Page* page) noexcept {
    Heap& heap = t_heap;
    if (heap.current[page->sizeClass] == page) {
        resetPage(page, page->sizeClass);
        return;
    }
    keepEmpty(heap, page, false);
}

void returnThreadPages() noexcept {
    Heap& heap = t_heap;
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (std::size_t c = 0; c < kClasses; ++c) {
        while (Page* page = heap.pages[c].head) {
            unlink(heap.pages[c], page);
            page->owner.store(&s.heap, std::memory_order_relaxed);
            pushBack(s.heap.pages[c], page);
        }
        heap.current[c] = nullptr;
    }
    while (Page* page = heap.empty.head) {
        unlink(heap.empty, page);
        keepEmptyShared(s, page);
    }
    heap.ended = true;
}

} // namespace

inline void* allocateInline(std::size_t bytes) {
    std::size_t sizeClass = classOf(bytes);
    if (Page* page = t_heap.current[sizeClass]) [[likely]] {
        if (void* block = takeBlock(page, classBytes(sizeClass)))
            return block;
    }
    return allocateSlow(sizeClass);
}

inline void releaseInline(void* block, std::size_t) noexcept {
    Page* page = pageOf(block);
    auto* freed = static_cast<FreeBlock*>(block);
    if (page->owner.load(std::memory_order_relaxed) == &t_heap) [[likely]] {
        freed->next = page->localFree;
        page->localFree = freed;
        if (--page->used == 0)
            pageEmptied(page);
        return;
    }
    FreeBlock* head = page->threadFree.load(std::memory_order_relaxed);
    do
        freed->next = head;
    while (!page->threadFree.compare_exchange_weak(head, freed, std::memory_order_release,
                                                   std::memory_order_relaxed));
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
    result.pageBytes = s.pages * kPageBytes;
    result.sharedEmptyPages = s.empty.count;
    for (std::size_t c = 0; c < kClasses; ++c)
        result.endedThreadPages += s.heap.pages[c].count;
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
        ::operator delete(node);
        return;
    }
    nodepool::releaseInline(node, bytes);
}

} // namespace data

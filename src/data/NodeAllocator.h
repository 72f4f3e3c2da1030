#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

namespace data {

// Node memory for the containers of Var: blocks of up to kPooledNodeBytes
// bytes come from 64 KiB pages of one size class each, owned by the thread
// that allocates from them, instead of one malloc and free each. A block may
// be freed on any thread. A page whose blocks are all free is used again from
// its start, so a tree built after another was freed is laid out in order;
// a few empty pages are kept (at most 1 MiB per thread and 64 MiB shared), the
// rest go back to operator delete. The pages of a thread that ends are taken
// over by others. Builds with AddressSanitizer or ThreadSanitizer take every
// block from operator new, so that they still see use after free and races.
void* allocateNode(std::size_t bytes);
// Frees a block from allocateNode(); `bytes` is the size it was asked for.
void freeNode(void* node, std::size_t bytes) noexcept;

// The largest block allocateNode() takes from the pool; larger ones come from
// operator new.
inline constexpr std::size_t kPooledNodeBytes = 256;

// A stateless allocator over allocateNode(): containers that use it are
// interchangeable across trees and threads (every instance compares equal),
// so splicing, swapping and moving between them work as with std::allocator.
// Only single nodes are pooled; arrays go to std::allocator.
template <class T> class NodeAllocator {
public:
    // The type allocated.
    using value_type = T;
    // Every instance is interchangeable with every other.
    using is_always_equal = std::true_type;

    // Stateless: nothing to set up.
    NodeAllocator() noexcept = default;
    // The same allocator for another type (containers rebind to their nodes).
    template <class U> NodeAllocator(const NodeAllocator<U>&) noexcept {}

    // Room for `count` objects of T.
    T* allocate(std::size_t count) {
        if (count == 1 && pooled())
            return static_cast<T*>(allocateNode(sizeof(T)));
        return std::allocator<T>().allocate(count);
    }
    // Frees what allocate(count) gave.
    void deallocate(T* pointer, std::size_t count) noexcept {
        if (count == 1 && pooled())
            freeNode(pointer, sizeof(T));
        else
            std::allocator<T>().deallocate(pointer, count);
    }

    // Always true: memory from one instance may be freed through any other.
    template <class U> bool operator==(const NodeAllocator<U>&) const noexcept { return true; }

private:
    static constexpr bool pooled() {
        return sizeof(T) <= kPooledNodeBytes && alignof(T) <= alignof(std::max_align_t);
    }
};

} // namespace data

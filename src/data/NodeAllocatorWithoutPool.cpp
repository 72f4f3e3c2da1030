// Node memory without the pool, for the agent's login-time executable only
// (CMakeLists.txt links this file into it ahead of the data library, whose
// pooled definitions are then never pulled in; a program that linked both
// would fail on the duplicate symbols). That process reads one small
// document and exits: the pool's first pages, one per size class, cost it
// more page faults than all its nodes cost the C++ heap. Nodes never cross
// into the service module, which carries its own copy of the layers.

#include <new>

#include "data/NodeAllocator.h"

namespace data {

void* allocateNode(std::size_t bytes) {
    return ::operator new(bytes);
}

void freeNode(void* node, std::size_t) noexcept {
    ::operator delete(node);
}

} // namespace data

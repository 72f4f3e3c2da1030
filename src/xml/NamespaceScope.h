#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xml {

// The namespace bindings in scope, as a stack that elements push onto and
// pop back to. Looking up a prefix costs the same however many bindings are
// in scope: a hash table maps each bound prefix to its newest binding, and a
// binding remembers the one of the same prefix it hides until it is popped.
class NamespaceScope {
public:
    struct Uri {
        const char* data;
        size_t length;
    };

    void clear();
    // The mark to pop back to: the number of bindings now in scope.
    size_t mark() const { return m_bindings.size(); }
    // Binds a prefix (length 0: the default namespace); false when memory runs out.
    bool push(const char* prefix, size_t prefixLength, const char* uri, size_t uriLength);
    // Ends every binding made since `mark`.
    void popTo(size_t mark);
    // Changes whenever a lookup may answer differently than before (a
    // binding made or ended, the scope cleared).
    uint64_t generation() const { return m_generation; }
    // The newest binding of the prefix, or a null data pointer when there is none.
    Uri lookup(const char* prefix, size_t prefixLength) const {
        if (prefixLength != 0)
            return lookupPrefixed(prefix, prefixLength);
        return m_defaultUri;
    }

private:
    struct Binding {
        size_t prefixOff;
        uint32_t prefixLength;
        uint32_t uriLength;
        size_t uriOff;
        uint32_t hash;
        uint32_t hidden; // the binding of the same prefix it hides, plus one; 0: none
    };

    Uri lookupPrefixed(const char* prefix, size_t prefixLength) const;
    static uint32_t hashOf(const char* p, size_t n);
    bool samePrefix(const Binding& b, const char* p, size_t n) const;
    // The slot that holds the prefix's newest binding, or the empty slot where it belongs.
    size_t find(const char* p, size_t n, uint32_t hash) const;
    bool grow();
    void erase(size_t slot);
    // Points m_defaultUri at the newest default binding (the arena may have moved).
    void updateDefault() {
        if (m_default == 0) {
            m_defaultUri = {nullptr, 0};
            return;
        }
        const Binding& b = m_bindings[m_default - 1];
        m_defaultUri = {m_arena.data() + b.uriOff, b.uriLength};
    }

    std::vector<Binding> m_bindings;
    std::string m_arena; // prefixes and namespace names, in binding order
    // Prefixes in the hash table; the default namespace, looked up on almost
    // every element, outside it.
    uint32_t m_default = 0;        // newest default binding, plus one; 0: none
    Uri m_defaultUri{nullptr, 0};  // its namespace name, kept at hand
    std::vector<uint32_t> m_slots; // binding index plus one; 0: empty
    size_t m_used = 0;             // slots in use
    uint64_t m_generation = 0;
};

} // namespace xml

/*
 * Keeps namespace bindings as a stack of records. Their prefix and URI text lies in one string
 * arena, and an open-addressing table with linear probing maps each bound prefix to its newest
 * binding. push records the binding it hides and popTo restores those newest first, so pops must
 * follow stack order. The default namespace stays out of the table; updateDefault must run after
 * any arena change because its cached URI points into the arena.
 */
#include "xml/NamespaceScope.h"

#include <cstring>
#include <new>

namespace xml {

void NamespaceScope::clear() {
    ++m_generation;
    m_bindings.clear();
    m_arena.clear();
    m_slots.clear();
    m_used = 0;
    m_default = 0;
    updateDefault();
}

uint32_t NamespaceScope::hashOf(const char* p, size_t n) {
    uint32_t h = 2166136261u; // FNV-1a
    for (size_t i = 0; i < n; ++i)
        h = (h ^ uint8_t(p[i])) * 16777619u;
    return h;
}

bool NamespaceScope::samePrefix(const Binding& b, const char* p, size_t n) const {
    return b.prefixLength == n && (n == 0 || std::memcmp(m_arena.data() + b.prefixOff, p, n) == 0);
}

size_t NamespaceScope::find(const char* p, size_t n, uint32_t hash) const {
    const size_t mask = m_slots.size() - 1;
    // push keeps the table at most half full, so probing always reaches an empty slot and ends.
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        uint32_t entry = m_slots[slot];
        if (entry == 0)
            return slot;
        const Binding& b = m_bindings[entry - 1];
        if (b.hash == hash && samePrefix(b, p, n))
            return slot;
    }
}

bool NamespaceScope::grow() {
    // Sizes are powers of two, so hash & mask picks a home slot. Entries are reinserted by their
    // stored hash with no prefix compares, since each prefix has one entry.
    size_t size = m_slots.empty() ? 16 : m_slots.size() * 2;
    std::vector<uint32_t> old;
    try {
        old.swap(m_slots);
        m_slots.assign(size, 0);
    } catch (const std::bad_alloc&) {
        m_slots.swap(old);
        return false;
    }
    const size_t mask = size - 1;
    for (uint32_t entry : old) {
        if (entry == 0)
            continue;
        size_t slot = m_bindings[entry - 1].hash & mask;
        while (m_slots[slot] != 0)
            slot = (slot + 1) & mask;
        m_slots[slot] = entry;
    }
    return true;
}

bool NamespaceScope::push(const char* prefix, size_t prefixLength, const char* uri,
                          size_t uriLength) {
    ++m_generation;
    // Grows before adding so the load stays at most half: with 16 slots the eighth prefix fits and
    // the ninth doubles the table to 32.
    if (prefixLength != 0 && (m_used + 1) * 2 > m_slots.size() && !grow())
        return false;
    Binding b;
    b.prefixLength = uint32_t(prefixLength);
    b.uriLength = uint32_t(uriLength);
    b.hash = hashOf(prefix, prefixLength);
    try {
        b.prefixOff = m_arena.size();
        m_arena.append(prefix, prefixLength);
        b.uriOff = m_arena.size();
        m_arena.append(uri, uriLength);
        m_bindings.push_back(b);
    } catch (const std::bad_alloc&) {
        // The arena may already have grown and moved, so the cached default URI is refreshed
        // before failing.
        updateDefault();
        return false;
    }
    if (prefixLength == 0) {
        // Default bindings chain to the one they hide through hidden, as prefixed ones do.
        m_bindings.back().hidden = m_default;
        m_default = uint32_t(m_bindings.size());
        updateDefault();
        return true;
    }
    // Refreshed here too, since the appends above may have moved the arena.
    updateDefault();
    size_t slot = find(prefix, prefixLength, b.hash);
    // An occupied slot means the prefix is already bound. The new binding keeps that older one and
    // takes the slot, so the count of used slots grows only for a new prefix.
    m_bindings.back().hidden = m_slots[slot];
    if (m_slots[slot] == 0)
        ++m_used;
    m_slots[slot] = uint32_t(m_bindings.size());
    return true;
}

// Removes the entry at `slot`, moving later entries of its probe run back so
// that no lookup stops early at the hole.
void NamespaceScope::erase(size_t slot) {
    const size_t mask = m_slots.size() - 1;
    size_t hole = slot;
    for (size_t next = (hole + 1) & mask; m_slots[next] != 0; next = (next + 1) & mask) {
        size_t home = m_bindings[m_slots[next] - 1].hash & mask;
        // The entry may fill the hole when its home lies cyclically outside (hole, next].
        bool movable = hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
        if (movable) {
            m_slots[hole] = m_slots[next];
            hole = next;
        }
    }
    m_slots[hole] = 0;
    --m_used;
}

void NamespaceScope::popTo(size_t mark) {
    if (mark >= m_bindings.size())
        return;
    ++m_generation;
    // Newest first: each binding is then the newest of its prefix.
    for (size_t i = m_bindings.size(); i-- > mark;) {
        const Binding& b = m_bindings[i];
        if (b.prefixLength == 0) {
            m_default = b.hidden;
            continue;
        }
        size_t slot = find(m_arena.data() + b.prefixOff, b.prefixLength, b.hash);
        // A hidden binding takes back the slot; only a prefix's first binding empties it.
        if (b.hidden)
            m_slots[slot] = b.hidden;
        else
            erase(slot);
    }
    // The arena text of the first binding popped, and of every binding after it, starts here, so
    // cutting here drops all of it.
    m_arena.resize(m_bindings[mark].prefixOff);
    m_bindings.resize(mark);
    updateDefault();
}

NamespaceScope::Uri NamespaceScope::lookupPrefixed(const char* prefix, size_t prefixLength) const {
    // With no prefix bound the table may have no slots, and find needs at least one.
    if (m_used == 0)
        return {nullptr, 0};
    uint32_t entry = m_slots[find(prefix, prefixLength, hashOf(prefix, prefixLength))];
    if (entry == 0)
        return {nullptr, 0};
    const Binding& b = m_bindings[entry - 1];
    return {m_arena.data() + b.uriOff, b.uriLength};
}

} // namespace xml

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "xml/Codec.h"

namespace xml {

// A byte buffer that grows by doubling. When growing moves the block, the
// relocation callback given at creation is told the old block and the new
// one, so that its owner can adjust every pointer that pointed into it.
class GrowBuffer {
public:
    using Relocate = void (*)(void* context, const uint8_t* oldBase, size_t oldSize,
                              uint8_t* newBase);

    GrowBuffer(size_t initialCapacity, Relocate relocate = nullptr, void* context = nullptr)
        : m_initial(initialCapacity ? initialCapacity : 64), m_relocate(relocate),
          m_context(context) {}
    ~GrowBuffer() { std::free(m_data); }
    GrowBuffer(const GrowBuffer&) = delete;
    GrowBuffer& operator=(const GrowBuffer&) = delete;

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    void clear() { m_size = 0; }
    void resize(size_t size) { m_size = size; } // only to shrink or after reserve

    // Makes room for `needed` bytes in total; false when memory runs out.
    bool reserve(size_t needed) {
        if (needed <= m_capacity)
            return true;
        size_t capacity = m_capacity ? m_capacity : m_initial;
        while (capacity < needed) {
            if (capacity > (SIZE_MAX >> 1))
                return false;
            capacity <<= 1;
        }
        // A new block, then the users' pointers are moved over, then the old
        // block goes (so nothing ever compares against freed memory).
        auto* grown = static_cast<uint8_t*>(std::malloc(capacity));
        if (!grown)
            return false;
        uint8_t* old = m_data;
        if (old) {
            std::memcpy(grown, old, m_size);
            if (m_relocate)
                m_relocate(m_context, old, m_size, grown);
            std::free(old);
        }
        m_data = grown;
        m_capacity = capacity;
        return true;
    }

    bool append(const void* bytes, size_t count) {
        if (count == 0)
            return true;
        if (m_size + count < m_size || !reserve(m_size + count))
            return false;
        std::memcpy(m_data + m_size, bytes, count);
        m_size += count;
        return true;
    }

    bool appendByte(uint8_t byte) {
        if (m_size >= m_capacity && !reserve(m_size + 1))
            return false;
        m_data[m_size++] = byte;
        return true;
    }

    // Writes one code point through the encoder, growing while it asks for
    // more room; false when memory runs out.
    bool put(uint32_t cp, Encoder encoder) {
        for (;;) {
            uint32_t n = encoder(cp, m_data + m_size, m_capacity - m_size);
            if (n != kCodecIncomplete) {
                m_size += n;
                return true;
            }
            if (!reserve(m_capacity ? m_capacity * 2 : m_initial))
                return false;
        }
    }

private:
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    size_t m_initial;
    Relocate m_relocate;
    void* m_context;
};

} // namespace xml

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "data/Var.h"

namespace data {

// Serialises a Var in the system's JSON layout into one growing buffer:
// CR LF line ends, one space of indentation per level, "{ }" and "[ ]" for
// empty containers, members in key order, no final line end.
class JsonWriter {
public:
    JsonWriter() = default;
    ~JsonWriter() { std::free(m_data); }
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    // Nested values are written at depth 1 and more.
    void write(const Var& value) { writeValue(value, 0); }

    const char* data() const { return m_data; }
    size_t size() const { return m_size; }

    // Appends the escaped form of a text (without quotes): stops at a NUL
    // byte or at the first byte that does not start a well-formed UTF-8
    // character.
    void writeEscaped(const char* text, size_t length);

private:
    void writeValue(const Var& value, size_t depth);
    void newLineAndIndent(size_t depth);
    void writeInteger(int64_t value);
    void writeReal(double value);
    void writeQuoted(const std::string& text);

    void reserve(size_t extra) {
        if (m_size + extra <= m_capacity)
            return;
        size_t capacity = m_capacity ? m_capacity * 2 : 256;
        while (capacity < m_size + extra)
            capacity *= 2;
        char* grown = static_cast<char*>(std::realloc(m_data, capacity));
        if (!grown)
            throw std::bad_alloc();
        m_data = grown;
        m_capacity = capacity;
    }
    void append(const void* bytes, size_t count) {
        reserve(count);
        std::memcpy(m_data + m_size, bytes, count);
        m_size += count;
    }
    void append(char c) {
        reserve(1);
        m_data[m_size++] = c;
    }

    char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

} // namespace data

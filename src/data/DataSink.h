#pragma once

#include <cstdint>

#include "io/DataSink.h"

namespace data {

// Something bytes can be written to: appended, filled, or written at an
// offset. A byte sink whose chunks are appended.
class DataSink : public io::DataSink {
public:
    // Appends the bytes.
    void write(const void* bytes, uint64_t count) override = 0;
    // Appends count copies of the byte.
    virtual void fill(uint8_t byte, uint64_t count) = 0;
    // writeAtEx() with extend set.
    virtual uint64_t writeAt(uint64_t offset, const void* bytes, uint64_t count) = 0;
    // Writes the bytes at the offset. The part that falls inside the current
    // size is written in place; with extend, a gap up to the offset is filled
    // with zero bytes and the rest is appended, without it the rest is left
    // out. Returns the bytes written, zero bytes of a gap included.
    virtual uint64_t writeAtEx(uint64_t offset, const void* bytes, uint64_t count, bool extend) = 0;
};

} // namespace data

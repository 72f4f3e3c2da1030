#pragma once

#include <cstdint>

namespace data {

// Something bytes can be written to: appended, filled, or written at an offset.
class DataSink {
public:
    virtual ~DataSink() = default;
    virtual void write(const void* bytes, uint64_t count) = 0;
    virtual void fill(uint8_t byte, uint64_t count) = 0;
    virtual uint64_t writeAt(uint64_t offset, const void* bytes, uint64_t count) = 0;
    virtual uint64_t writeAtEx(uint64_t offset, const void* bytes, uint64_t count, bool extend) = 0;
};

} // namespace data

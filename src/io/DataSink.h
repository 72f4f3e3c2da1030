#pragma once

#include <cstddef>

namespace io {

// A byte sink: chunks are written into it as they arrive.
class DataSink {
public:
    virtual ~DataSink() = default;
    // Takes the next chunk.
    virtual void write(const void* bytes, size_t length) = 0;
};

} // namespace io

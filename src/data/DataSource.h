#pragma once

#include <cstdint>
#include <string>

namespace data {

class DataSink;

// Something that can be read at any offset.
class DataSource {
public:
    virtual ~DataSource() = default;

    // Copies up to count bytes from the offset into the buffer; returns the
    // number copied (0 at or past the end).
    virtual uint64_t read(uint64_t offset, void* buffer, uint64_t count) = 0;
    // Hands up to count bytes from the offset to the sink's write(); returns
    // the number handed on.
    virtual uint64_t copyTo(uint64_t offset, DataSink& sink, uint64_t count) = 0;
    // The size in bytes.
    virtual uint64_t size() = 0;
    // Whether writes are refused.
    virtual bool isReadOnly() = 0;

    // Queries that only other kinds of container answer; a file says no.
    virtual bool isMemoryBacked() { return false; }
    virtual bool isTemporary() { return false; }
    virtual bool isCompressed() { return false; }
    virtual bool isShared() { return false; }

    // Has the container thrown away when it is closed (a writable one only).
    virtual void markForDeletion() = 0;
    // Ends the container's use: afterwards it reads and writes nothing.
    virtual void close() = 0;
    // Refuses every later write; the container is kept when closed.
    virtual void makeReadOnly() = 0;
    // Sets the access and modification times to whole seconds since the
    // epoch; nothing for a read-only container.
    virtual void setFileTime(int64_t seconds) = 0;
    // The same as setFileTime(), under the other name callers use.
    virtual void setFileTimeAlt(int64_t seconds) = 0;
    // The container's name; empty for a file.
    virtual std::string name() { return std::string(); }
};

} // namespace data

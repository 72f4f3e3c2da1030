#pragma once

#include <cstdint>
#include <string>

namespace data {

class DataSink;

// Something that can be read at any offset.
class DataSource {
public:
    virtual ~DataSource() = default;
    virtual uint64_t read(uint64_t offset, void* buffer, uint64_t count) = 0;
    virtual uint64_t copyTo(uint64_t offset, DataSink& sink, uint64_t count) = 0;
    virtual uint64_t size() = 0;
    virtual bool isReadOnly() = 0;
    // Queries that only other kinds of container answer; a file says no.
    virtual bool isMemoryBacked() { return false; }
    virtual bool isTemporary() { return false; }
    virtual bool isCompressed() { return false; }
    virtual bool isShared() { return false; }
    virtual void markForDeletion() = 0;
    virtual void close() = 0;
    virtual void makeReadOnly() = 0;
    virtual void setFileTime(int64_t seconds) = 0;
    virtual void setFileTimeAlt(int64_t seconds) = 0;
    virtual std::string name() { return std::string(); }
};

} // namespace data

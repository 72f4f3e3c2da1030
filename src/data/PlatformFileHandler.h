// The file calls the file manager works through. The implementation over the
// system's descriptors, FileHandlerMac, is the platform layer's
// (sys/PosixFileHandler.h); this layer makes no system call of its own.
#pragma once

#include <cstdint>

namespace data {

// Handle = descriptor + 1, so that 0 means no file.
using PlatformHandle = uint64_t;

class PlatformFileHandler {
public:
    virtual ~PlatformFileHandler() = default;
    virtual bool createFile(const char* path) = 0;
    virtual bool canOpen(const char* path, bool readOnly) = 0;
    virtual PlatformHandle open(const char* path, bool readOnly) = 0;
    virtual void close(PlatformHandle handle) = 0;
    virtual void unlink(const char* path) = 0;
    virtual uint64_t fileSize(PlatformHandle handle) = 0;
    virtual bool seek(PlatformHandle handle, uint64_t offset) = 0;
    virtual bool seekToEnd(PlatformHandle handle) = 0;
    virtual uint64_t write(PlatformHandle handle, const void* bytes, uint64_t count) = 0;
    virtual uint64_t read(PlatformHandle handle, void* buffer, uint64_t count) = 0;
    virtual void setFileTime(PlatformHandle handle, int64_t seconds) = 0;
    virtual void setFileTimeAlt(PlatformHandle handle, int64_t seconds) = 0;
};

// The size of the process's descriptor table and the soft limit on open
// files (0 when it cannot be read or is unlimited).
struct DescriptorLimits {
    long tableSize = 0;
    uint64_t softLimit = 0;
};

} // namespace data

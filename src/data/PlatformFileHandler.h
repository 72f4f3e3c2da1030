// On Linux: FileHandlerMac is POSIX file descriptors (open, read, write, lseek, futimens).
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

// On Linux: POSIX file descriptors (open, read, write, lseek, futimens),
// in data/PosixFileHandler.cpp.
class FileHandlerMac : public PlatformFileHandler {
public:
    bool createFile(const char* path) override;
    bool canOpen(const char* path, bool readOnly) override;
    PlatformHandle open(const char* path, bool readOnly) override;
    void close(PlatformHandle handle) override;
    void unlink(const char* path) override;
    uint64_t fileSize(PlatformHandle handle) override;
    bool seek(PlatformHandle handle, uint64_t offset) override;
    bool seekToEnd(PlatformHandle handle) override;
    uint64_t write(PlatformHandle handle, const void* bytes, uint64_t count) override;
    uint64_t read(PlatformHandle handle, void* buffer, uint64_t count) override;
    void setFileTime(PlatformHandle handle, int64_t seconds) override;
    void setFileTimeAlt(PlatformHandle handle, int64_t seconds) override;
};

// The size of the process's descriptor table and the soft limit on open
// files (0 when it cannot be read or is unlimited).
struct DescriptorLimits {
    long tableSize = 0;
    uint64_t softLimit = 0;
};
DescriptorLimits processDescriptorLimits();

} // namespace data

// On Linux: FileHandlerMac is POSIX file descriptors (open, read, write, lseek, futimens).
#pragma once

#include "data/PlatformFileHandler.h"

namespace sys {

// The file manager's handler over the system's descriptors. It has no state:
// one instance serves the whole process.
class PosixFileHandler : public data::PlatformFileHandler {
public:
    bool createFile(const char* path) override;
    bool canOpen(const char* path, bool readOnly) override;
    data::PlatformHandle open(const char* path, bool readOnly) override;
    void close(data::PlatformHandle handle) override;
    void unlink(const char* path) override;
    uint64_t fileSize(data::PlatformHandle handle) override;
    bool seek(data::PlatformHandle handle, uint64_t offset) override;
    bool seekToEnd(data::PlatformHandle handle) override;
    uint64_t write(data::PlatformHandle handle, const void* bytes, uint64_t count) override;
    uint64_t read(data::PlatformHandle handle, void* buffer, uint64_t count) override;
    void setFileTime(data::PlatformHandle handle, int64_t seconds) override;
    void setFileTimeAlt(data::PlatformHandle handle, int64_t seconds) override;
};

// This process's descriptor table size and soft limit on open files.
data::DescriptorLimits processDescriptorLimits();

// Puts a PosixFileHandler and this process's descriptor limits behind
// data::fileManager(). A program calls it before its first data file; the
// application loop (applicationMain) does so at its start. Later calls do
// nothing.
void useSystemFiles();

} // namespace sys

namespace data {
// The name the file manager's design gives its handler.
using FileHandlerMac = sys::PosixFileHandler;
} // namespace data

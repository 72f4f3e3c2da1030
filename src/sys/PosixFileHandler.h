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
// data::fileManager(). Every program that links this layer has it done
// before main() (sys/SystemFilesAtStart.cpp), and the application loop does
// it again at its start; calls after the first do nothing. A program calls it
// itself only to read files from its own static initialisers, which may run
// before that one.
void useSystemFiles();

} // namespace sys

// data::FileHandlerMac, in the namespace the product gives the file manager's
// handler, names this class: the handler makes system calls, so it lives in
// the platform layer.
namespace data {
// The file manager's handler over the system's descriptors.
using FileHandlerMac = sys::PosixFileHandler;
} // namespace data

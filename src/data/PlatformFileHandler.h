// The file calls the file manager works through. The implementation over the
// system's descriptors, FileHandlerMac, is the platform layer's
// (sys/PosixFileHandler.h); this layer makes no system call of its own.
#pragma once

#include <cstdint>

namespace data {

// An open file as the handler gives it out: descriptor + 1, so that 0 means
// no file.
using PlatformHandle = uint64_t;

// The file calls of the file manager. A handler has no state of its own and
// never throws or logs: failures are false, a handle of 0, a size of 0 or a
// short count. A null or empty path fails.
class PlatformFileHandler {
public:
    virtual ~PlatformFileHandler() = default;

    // Creates the file (emptying one that is there, mode 0644 under the
    // umask) and closes it again.
    virtual bool createFile(const char* path) = 0;
    // Whether the file opens, read-only or for reading and writing.
    virtual bool canOpen(const char* path, bool readOnly) = 0;
    // Opens the file as canOpen() would; 0 when it does not open.
    virtual PlatformHandle open(const char* path, bool readOnly) = 0;
    // Closes an open file; 0 does nothing.
    virtual void close(PlatformHandle handle) = 0;
    // Removes the file.
    virtual void unlink(const char* path) = 0;
    // The file's size. It moves the position to the end: seek afterwards.
    virtual uint64_t fileSize(PlatformHandle handle) = 0;
    // Sets the position to the offset from the start.
    virtual bool seek(PlatformHandle handle, uint64_t offset) = 0;
    // Sets the position to the end.
    virtual bool seekToEnd(PlatformHandle handle) = 0;
    // Writes from the position on; returns the count written, short when a
    // call fails on the way.
    virtual uint64_t write(PlatformHandle handle, const void* bytes, uint64_t count) = 0;
    // Reads from the position on; returns the count read, short at the end
    // or when a call fails on the way.
    virtual uint64_t read(PlatformHandle handle, void* buffer, uint64_t count) = 0;
    // Sets the open file's access and modification times to whole seconds
    // since the epoch.
    virtual void setFileTime(PlatformHandle handle, int64_t seconds) = 0;
    // The same as setFileTime(), under the other name callers use.
    virtual void setFileTimeAlt(PlatformHandle handle, int64_t seconds) = 0;
};

// The process's descriptor limits, from which the file manager computes how
// many files it keeps open.
struct DescriptorLimits {
    long tableSize = 0;     // the size of the descriptor table
    uint64_t softLimit = 0; // the soft limit on open files; 0 when unknown or unlimited
};

} // namespace data

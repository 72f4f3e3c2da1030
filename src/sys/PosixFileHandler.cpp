/*
 * Implements the data layer's file handler on POSIX descriptors. A handle is its descriptor plus
 * one, so 0 can mean "no file" and every method treats it that way. Reads and writes go through
 * transferInPieces, which splits them into 32 MiB calls. useSystemFiles installs one handler per
 * process, together with the process's descriptor limits.
 */
#include "sys/PosixFileHandler.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "data/FileManager.h"
#include "sys/ScopedFD.h"

namespace sys {
namespace {

using data::PlatformHandle;

// Each read or write call asks for at most this many bytes; a larger count loops.
constexpr uint64_t kPieceSize = 33554432; // 32 MiB per system call

int descriptorOf(PlatformHandle handle) {
    // For example, handle 4 gives descriptor 3.
    return static_cast<int>(handle - 1);
}

int openFlags(bool readOnly) {
    return (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
}

bool validPath(const char* path) {
    return path && path[0] != '\0';
}

// Moves count bytes in pieces of at most kPieceSize through transfer(done,
// piece), which returns what one read or write returned. Stops at the first
// call that moves nothing or fails (an interruption is retried); returns the
// total moved.
template <typename Transfer> uint64_t transferInPieces(uint64_t count, Transfer transfer) {
    uint64_t total = 0;
    while (total < count) {
        // With 70 MiB to move and full calls, the pieces are 32, 32 and 6 MiB.
        uint64_t piece = count - total < kPieceSize ? count - total : kPieceSize;
        ssize_t n = transfer(total, piece);
        if (n < 0 && errno == EINTR)
            continue;
        // A call that moves nothing, such as end of file on a read, or that fails ends the loop. A
        // short total is then all the caller learns.
        if (n <= 0)
            break;
        total += static_cast<uint64_t>(n);
    }
    return total;
}

} // namespace

bool PosixFileHandler::createFile(const char* path) {
    if (!validPath(path))
        return false;
    // O_TRUNC empties an existing file. The descriptor is closed at once, and only success is
    // reported.
    return ScopedFD(::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)).isValid();
}

bool PosixFileHandler::canOpen(const char* path, bool readOnly) {
    if (!validPath(path))
        return false;
    return ScopedFD(::open(path, openFlags(readOnly))).isValid();
}

PlatformHandle PosixFileHandler::open(const char* path, bool readOnly) {
    if (!validPath(path))
        return 0;
    int fd = ::open(path, openFlags(readOnly));
    if (fd < 0)
        return 0;
    // Adding one keeps descriptor 0 from becoming handle 0, which every method reads as no file.
    return static_cast<PlatformHandle>(fd) + 1;
}

// The file manager's handles stand for descriptors across the data layer's
// interface: it owns them and gives each back here.
void PosixFileHandler::close(PlatformHandle handle) {
    if (handle != 0)
        ScopedFD(descriptorOf(handle)).reset();
}

void PosixFileHandler::unlink(const char* path) {
    if (validPath(path))
        ::unlink(path);
}

uint64_t PosixFileHandler::fileSize(PlatformHandle handle) {
    if (handle == 0)
        return 0;
    // Seeking to measure also leaves the position at the end. A read or write after fileSize
    // therefore starts there unless seek is called.
    off_t end = ::lseek(descriptorOf(handle), 0, SEEK_END);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

bool PosixFileHandler::seek(PlatformHandle handle, uint64_t offset) {
    // Larger offsets would turn negative as a signed offset.
    if (handle == 0 || offset > static_cast<uint64_t>(INT64_MAX))
        return false;
    return ::lseek(descriptorOf(handle), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool PosixFileHandler::seekToEnd(PlatformHandle handle) {
    if (handle == 0)
        return false;
    return ::lseek(descriptorOf(handle), 0, SEEK_END) >= 0;
}

uint64_t PosixFileHandler::write(PlatformHandle handle, const void* bytes, uint64_t count) {
    // A null buffer or a zero count returns 0 without any system call.
    if (handle == 0 || bytes == nullptr || count == 0)
        return 0;
    const char* from = static_cast<const char*>(bytes);
    return transferInPieces(count, [&](uint64_t done, uint64_t piece) {
        return ::write(descriptorOf(handle), from + done, piece);
    });
}

uint64_t PosixFileHandler::read(PlatformHandle handle, void* buffer, uint64_t count) {
    if (handle == 0 || buffer == nullptr || count == 0)
        return 0;
    char* to = static_cast<char*>(buffer);
    return transferInPieces(count, [&](uint64_t done, uint64_t piece) {
        return ::read(descriptorOf(handle), to + done, piece);
    });
}

void PosixFileHandler::setFileTime(PlatformHandle handle, int64_t seconds) {
    if (handle == 0)
        return;
    timespec times[2];
    // Access and modification times both become the same whole second.
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::futimens(descriptorOf(handle), times);
}

void PosixFileHandler::setFileTimeAlt(PlatformHandle handle, int64_t seconds) {
    setFileTime(handle, seconds);
}

data::DescriptorLimits processDescriptorLimits() {
    data::DescriptorLimits limits;
    limits.tableSize = ::getdtablesize();
    rlimit soft{};
    // An infinite soft limit leaves softLimit at its default.
    if (::getrlimit(RLIMIT_NOFILE, &soft) == 0 && soft.rlim_cur != RLIM_INFINITY)
        limits.softLimit = static_cast<uint64_t>(soft.rlim_cur);
    return limits;
}

void useSystemFiles() {
    static std::once_flag once;
    // call_once installs exactly one handler even when several threads call at once.
    std::call_once(once, [] {
        data::installSystemFileHandler(std::make_shared<PosixFileHandler>(),
                                       processDescriptorLimits());
    });
}

} // namespace sys

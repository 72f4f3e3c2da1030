#include "sys/WorkClaim.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sys {

WorkClaim::~WorkClaim() {
    release();
}

WorkClaim::WorkClaim(WorkClaim&& other) noexcept
    : m_fd(std::move(other.m_fd)), m_locked(std::exchange(other.m_locked, false)) {}

WorkClaim& WorkClaim::operator=(WorkClaim&& other) noexcept {
    if (this != &other) {
        release();
        m_fd = std::move(other.m_fd);
        m_locked = std::exchange(other.m_locked, false);
    }
    return *this;
}

void WorkClaim::release() {
    // Closing the only descriptor of the open file description drops the
    // flock with it.
    m_fd.reset();
    m_locked = false;
}

Result<WorkClaim> WorkClaim::onNew(int fd) {
    ScopedFD owned(fd);
    if (!owned.isValid())
        return Status::fromErrno("claim", EBADF);
    if (::flock(owned.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK || error == EINTR)
            return Status::fromErrno("claim", EAGAIN);
        // No locks here (a network file system without them, say).
        return WorkClaim(std::move(owned), false);
    }
    // A reaper that took the flock first, removed the thing and let go
    // leaves it without a name: what we hold is gone.
    struct stat info {};
    if (::fstat(owned.get(), &info) != 0 || info.st_nlink == 0)
        return Status::fromErrno("claim", EAGAIN);
    return WorkClaim(std::move(owned), true);
}

Result<WorkClaim> WorkClaim::ofAbandoned(int folderFd, const std::string& name) {
    struct stat seen {};
    if (::fstatat(folderFd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return Status::fromErrno(name);
    if (!S_ISREG(seen.st_mode) && !S_ISDIR(seen.st_mode))
        return Status::fromErrno(name + ": neither a file nor a folder", EPERM);
    if (seen.st_uid != ::geteuid())
        return Status::fromErrno(name + ": another user's", EPERM);
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                      (S_ISDIR(seen.st_mode) ? O_DIRECTORY : 0);
    ScopedFD owned(::openat(folderFd, name.c_str(), flags));
    if (!owned.isValid())
        return Status::fromErrno(name);
    const int fd = owned.get();
    WorkClaim claim(std::move(owned), false);
    struct stat opened {};
    // The very thing looked at, not something put in its place meanwhile.
    if (::fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)
        return Status::fromErrno(name + ": replaced", EBUSY);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return Status::fromErrno(name + ": in use", EBUSY);
    claim.m_locked = true;
    // Removed by another reaper meanwhile.
    if (::fstat(fd, &opened) != 0 || opened.st_nlink == 0)
        return Status::fromErrno(name, ENOENT);
    return claim;
}

} // namespace sys

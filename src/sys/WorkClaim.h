#pragma once

#include <string>
#include <utility>

#include "sys/ScopedFD.h"
#include "sys/Status.h"

namespace sys {

// Whether whoever made a file or folder is still at work on it, told in a way
// every pid namespace sees alike (a pid written into a name is not: seen
// from another namespace it names nobody, or somebody else). The maker takes
// an flock on what it made before anybody can judge it and keeps it for as
// long as it works on it; the kernel lets go of the flock when the maker
// ends, however it ends. Whoever can take the flock knows that nobody works
// on the thing any more. The flock belongs to one open file description: a
// claim moves, it is never copied.
class WorkClaim {
public:
    WorkClaim() = default;
    ~WorkClaim();
    // Takes over the other's claim; the other holds none afterwards.
    WorkClaim(WorkClaim&& other) noexcept;
    // Lets go of this claim and takes over the other's.
    WorkClaim& operator=(WorkClaim&& other) noexcept;
    WorkClaim(const WorkClaim&) = delete;
    WorkClaim& operator=(const WorkClaim&) = delete;

    // Whether the claim holds its flock (false once released, and where the
    // file system has no locks).
    bool locked() const { return m_fd.isValid() && m_locked; }
    // The claimed file or folder, open; -1 once released.
    int descriptor() const { return m_fd.get(); }
    // Lets go of the claim and closes the descriptor.
    void release();

    // The maker's claim on what it has just made and opened as `fd`, which
    // the claim owns from now on. Fails (closing `fd`) with EAGAIN when a
    // reaper was quicker: it took the thing for abandoned and may have
    // removed it already, so the maker makes another. Where the file system
    // has no locks the claim holds `fd` unlocked: then nobody can judge what
    // was made, and no reaper removes it.
    static Result<WorkClaim> onNew(int fd);

    // A reaper's claim on `name` in the open folder `folderFd`, a regular
    // file or a folder of this user's (never a link, nothing followed), once
    // nobody works on it any more; the reaper holds it while it removes the
    // thing. Fails with EBUSY while somebody works on it or when that cannot
    // be told (no locks on the file system), with EPERM for somebody else's
    // or for anything but a file or folder, with the system's error when it
    // cannot be looked at.
    static Result<WorkClaim> ofAbandoned(int folderFd, const std::string& name);

private:
    WorkClaim(ScopedFD fd, bool locked) : m_fd(std::move(fd)), m_locked(locked) {}

    ScopedFD m_fd;
    bool m_locked = false;
};

} // namespace sys

#include "sys/FileLock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "sys/FileOps.h"
#include "sys/Termination.h"

namespace sys {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::steady_clock;

// How often a waiter looks at the lock, its deadline and the termination
// state whatever it is told.
constexpr milliseconds kSlice{50};
// How long a holder that woke sleeping waiters lets them go first.
constexpr milliseconds kYieldLimit{250};
// The release counter: the lock file's first four bytes.
constexpr off_t kCounterBytes = sizeof(uint32_t);

// Sleeps while the futex word at `address` holds `expected`, at most
// `limit`; false when the kernel refused (no word there).
bool futexWait(void* address, uint32_t expected, nanoseconds limit) {
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(limit.count() / 1000000000);
    timeout.tv_nsec = static_cast<long>(limit.count() % 1000000000);
    if (::syscall(SYS_futex, address, FUTEX_WAIT, expected, &timeout, nullptr, 0) == 0)
        return true;
    return errno == EAGAIN || errno == ETIMEDOUT || errno == EINTR;
}

// Adds one to the futex word at `address` and wakes everybody sleeping on
// it; the kernel does both, so that a lock file cut short meanwhile gives an
// error here rather than a fault in this process. How many were woken; -1
// when the kernel refused.
int futexBumpAndWakeAll(void* address) {
    const int bump = FUTEX_OP(FUTEX_OP_ADD, 1, FUTEX_OP_CMP_EQ, 0);
    return static_cast<int>(
        ::syscall(SYS_futex, address, FUTEX_WAKE_OP, INT_MAX, nullptr, address, bump));
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes what is at `path` in place of a lock file: a link (never
// followed), a FIFO or a file, or a folder with all it holds.
Status removeForeign(const std::string& path, const struct stat& seen) {
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0)
        return errno == ENOENT ? Status::success() : Status::fromErrno(path);
    // Only what was judged, not what another process put there meanwhile.
    if (!sameFile(now, seen))
        return Status::success();
    if (S_ISDIR(now.st_mode))
        return removeTree(path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return Status::fromErrno(path);
    return Status::success();
}

const char* kindOf(const struct stat& info) {
    if (S_ISLNK(info.st_mode))
        return "a link";
    if (S_ISDIR(info.st_mode))
        return "a folder";
    if (S_ISFIFO(info.st_mode))
        return "a FIFO";
    if (S_ISREG(info.st_mode))
        return "a file of another user";
    return "no regular file";
}

} // namespace

FileLock::FileLock(const std::string& path, Foreign foreign) : m_path(path), m_foreign(foreign) {
    open();
}

FileLock::~FileLock() {
    unlock();
    close();
}

void FileLock::open() {
    constexpr int kFlags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    m_openStatus = Status::success();
    for (int attempt = 0; attempt < 4 && !m_fd.isValid(); ++attempt) {
        ScopedFD fd(::open(m_path.c_str(), kFlags, 0600));
        const int openError = errno;
        struct stat info {};
        const bool opened = fd.isValid() && ::fstat(fd.get(), &info) == 0;
        const bool usable = opened && S_ISREG(info.st_mode) &&
                            (m_foreign == Foreign::Refuse || info.st_uid == ::geteuid());
        if (usable) {
            m_fd = std::move(fd);
            break;
        }
        const int error = fd.isValid() ? ENOLCK : openError;
        fd.reset();
        struct stat seen {};
        if (::lstat(m_path.c_str(), &seen) != 0) {
            m_openStatus = Status::fromErrno(m_path, error);
            if (errno == ENOENT && error == ENOENT)
                return; // its folder is missing
            continue;
        }
        const bool foreign = S_ISLNK(seen.st_mode) || !S_ISREG(seen.st_mode) ||
                             (m_foreign == Foreign::Replace && seen.st_uid != ::geteuid());
        m_openStatus = Status::fromErrno(m_path + ": " + kindOf(seen), foreign ? EPERM : error);
        if (!foreign || m_foreign == Foreign::Refuse)
            return;
        if (Status removed = removeForeign(m_path, seen); !removed.ok()) {
            m_openStatus = removed;
            return;
        }
        m_replaced = kindOf(seen);
    }
    if (!m_fd.isValid())
        return;
    ++m_opens;
    m_openStatus = Status::success();
    // The release counter lives in the first bytes; a file shorter than that
    // (as older versions leave it: empty) grows. Without the mapping the
    // waits still work, looking at the lock every slice.
    struct stat info {};
    if (::fstat(m_fd.get(), &info) != 0 ||
        (info.st_size < kCounterBytes && ::ftruncate(m_fd.get(), kCounterBytes) != 0))
        return;
    void* shared =
        ::mmap(nullptr, kCounterBytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd.get(), 0);
    m_shared = shared == MAP_FAILED ? nullptr : shared;
}

void FileLock::close() {
    if (m_shared)
        ::munmap(m_shared, kCounterBytes);
    m_shared = nullptr;
    m_fd.reset();
}

uint32_t FileLock::releases() const {
    // Read through the file, never through the mapping: a file cut short
    // meanwhile reads short instead of faulting.
    uint32_t value = 0;
    if (!m_fd.isValid() ||
        ::pread(m_fd.get(), &value, sizeof value, 0) != static_cast<ssize_t>(sizeof value))
        return 0;
    return value;
}

void FileLock::awaitRelease(uint32_t seen, nanoseconds limit) const {
    if (limit.count() <= 0)
        return;
    if (m_shared && futexWait(m_shared, seen, limit))
        return;
    std::this_thread::sleep_for(limit);
}

bool FileLock::stillAtPath() const {
    struct stat held {};
    struct stat atPath {};
    return ::fstat(m_fd.get(), &held) == 0 && ::lstat(m_path.c_str(), &atPath) == 0 &&
           sameFile(held, atPath);
}

FileLock::Try FileLock::tryLock() {
    if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK || errno == EINTR ? Try::Busy : Try::Failed;
    m_locked = true;
    if (stillAtPath())
        return Try::Locked;
    // The file was removed or replaced while we came: the lock that counts
    // is the one at the path now.
    unlock();
    close();
    open();
    return !m_fd.isValid() ? Try::Failed : Try::Busy;
}

FileLock::Wait FileLock::lockWithin(milliseconds wait, const std::function<void()>& waiting) {
    if (!m_fd.isValid())
        return Wait::Failed;
    if (m_locked)
        return Wait::Locked;
    const auto start = steady_clock::now();
    const auto deadline = start + std::min(wait, milliseconds(INT32_MAX));
    // Read before each try, so that a release between a try and the sleep
    // after it is not missed.
    uint32_t seen = releases();
    // The waiters our last release woke have the next turn.
    bool yielding = start < m_yieldUntil && seen == m_releasedAt;
    const auto yieldUntil = m_yieldUntil;
    m_yieldUntil = {};
    bool told = false;
    for (;;) {
        if (!yielding) {
            const unsigned opensBefore = m_opens;
            switch (tryLock()) {
            case Try::Locked:
                return Wait::Locked;
            case Try::Failed:
                return Wait::Failed;
            case Try::Busy:
                // A lock file opened anew has a counter of its own.
                if (m_opens != opensBefore)
                    seen = releases();
                break;
            }
        }
        if (!told && waiting && wait.count() > 0)
            waiting();
        told = true;
        if (terminationRequested())
            return Wait::Terminating;
        const auto now = steady_clock::now();
        if (now >= deadline)
            return Wait::TimedOut;
        auto until = std::min(deadline, now + kSlice);
        if (yielding)
            until = std::min(until, yieldUntil);
        awaitRelease(seen, until - now);
        const uint32_t current = releases();
        if (yielding && current == seen && steady_clock::now() < yieldUntil)
            continue;
        yielding = false;
        seen = current;
    }
}

void FileLock::unlock() {
    if (m_fd.isValid() && m_locked) {
        // Nobody else bumps the counter while we hold the lock.
        const uint32_t before = releases();
        ::flock(m_fd.get(), LOCK_UN);
        if (m_shared && futexBumpAndWakeAll(m_shared) > 0) {
            m_releasedAt = before + 1;
            m_yieldUntil = std::chrono::steady_clock::now() + kYieldLimit;
        }
    }
    m_locked = false;
}

} // namespace sys

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "sys/ScopedFD.h"
#include "sys/Status.h"

namespace sys {

// An advisory lock (flock) on a lock file. The kernel drops it when the
// holder's descriptor is closed, so a process that dies holding it never
// leaves it behind, and while the holder lives nobody else gets it. Each
// object has its own open file description: two objects exclude each other
// even in one process. Every program that takes an flock on the same file,
// older versions of this one among them, is kept out alike.
//
// A wait uses no signal: a waiter sleeps on a counter in the lock file's
// first bytes (a futex in the shared mapping), which every release bumps and
// wakes; it also looks at the lock, its deadline and the termination state
// (sys/Termination.h) at least every 50 ms, so that a holder that died or
// that does not bump (an older version) holds nobody up for longer. So the
// lock goes to a waiter as soon as it is free; and a holder that lets go
// while others sleep waiting lets them have the next turn before it takes the
// lock again (for at most a quarter of a second), instead of taking it back
// before they are awake.
class FileLock {
public:
    // What is done with anything at the lock file's path that is not a
    // regular file (a link, dangling or not, a FIFO, a folder): Refuse leaves
    // it and the lock never opens; Replace removes it (never following a
    // link; a folder with what is in it) and makes a new lock file, as it
    // does with a regular file of another user.
    enum class Foreign { Refuse, Replace };

    // Opens the lock file, creating it (mode 0600) when missing.
    explicit FileLock(const std::string& path, Foreign foreign = Foreign::Refuse);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool isOpen() const { return m_fd.isValid(); }
    bool isLocked() const { return m_locked; }
    // Why the lock file is not open (success while it is).
    const Status& openStatus() const { return m_openStatus; }
    // What was in the lock file's place and was replaced ("" when nothing).
    const std::string& replaced() const { return m_replaced; }

    enum class Wait { Locked, TimedOut, Terminating, Failed };
    // Takes the lock, waiting for it up to `wait`; `waiting` is called once
    // when a wait begins (the lock is taken, or another's turn comes first).
    // The wait also ends as soon as termination is requested. Failed: not
    // open, or the lock call failed. Once taken, the lock file is still the
    // one at the path (one removed or replaced meanwhile is let go and the
    // new one waited for).
    Wait lockWithin(std::chrono::milliseconds wait, const std::function<void()>& waiting = {});
    void unlock();

private:
    enum class Try { Locked, Busy, Failed };

    void open();
    void close();
    Try tryLock();
    // Whether the locked file is (still) the one at the path.
    bool stillAtPath() const;
    // The release counter; 0 when it cannot be read.
    uint32_t releases() const;
    // Sleeps until the counter moves from `seen`, at most `limit`.
    void awaitRelease(uint32_t seen, std::chrono::nanoseconds limit) const;

    std::string m_path;
    Foreign m_foreign;
    ScopedFD m_fd;
    void* m_shared = nullptr; // the counter's page, mapped
    bool m_locked = false;
    unsigned m_opens = 0; // how often a lock file was opened
    Status m_openStatus;
    std::string m_replaced;
    // After a release that woke sleeping waiters: the counter it left and
    // until when the next lock lets them go first.
    uint32_t m_releasedAt = 0;
    std::chrono::steady_clock::time_point m_yieldUntil{};
};

} // namespace sys

#pragma once

#include <chrono>
#include <string>

namespace sys {

// An advisory lock (flock) on a lock file. The kernel drops it when the
// holder's descriptor is closed, so a process that dies holding it never
// leaves it behind, and while the holder lives nobody else gets it. Each
// object has its own open file description: two objects exclude each other
// even in one process.
class FileLock {
public:
    // Opens the lock file, creating it (mode 0600) when missing. A symbolic
    // link or anything but a regular file at the path is refused: the lock
    // then never opens.
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    bool isLocked() const { return m_locked; }

    enum class Wait { Locked, TimedOut, Terminating, Failed };
    // Takes the lock, waiting for it in the kernel (so it goes to a waiter
    // the moment it is free) up to `wait`. The wait also ends as soon as
    // termination is requested (sys/Termination.h). Failed: not open, or
    // the lock call failed. A waiting thread is woken every 50 ms by a timer
    // signal, SIGRTMIN + 5, whose handler is installed at the first wait
    // unless the program already handles that signal; then the wait tries
    // the lock at intervals instead.
    Wait lockWithin(std::chrono::milliseconds wait);
    void unlock();

private:
    int m_fd = -1;
    bool m_locked = false;
};

} // namespace sys

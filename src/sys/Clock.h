#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sys {

// A time on the wall clock (the system's calendar time, which an
// administrator or time synchronisation may set forwards or back).
using WallTime = std::chrono::system_clock::time_point;
// A time on the monotonic clock, which only moves forwards; for durations.
using MonotonicTime = std::chrono::steady_clock::time_point;

// Something a waiting thread is woken by: once signalled, it stays signalled,
// and every wait on it (WakeEvent::wait, Clock::waitUntil) returns at once.
// It owns the mutex and the condition variable of those waits, so that a
// clock other than the system's can wake its waiters as well.
class WakeEvent {
public:
    WakeEvent() = default;
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Sets the event and wakes every thread waiting on it.
    void signal();
    bool isSignalled() const;

    // For the clocks' waits: the flag, read and written under mutex(), and the
    // condition that signal() notifies.
    std::mutex& mutex() const { return m_mutex; }
    std::condition_variable& condition() { return m_condition; }
    bool isSignalledLocked() const { return m_signalled; }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_signalled = false;
};

// How a clock's wait ended.
enum class WaitResult { Signalled, DeadlineReached };

// The clock every layer above this one reads and waits on: the system's in
// production, one a test drives (ScopedClockForTesting) in tests, so that a
// test sees a wait of hours without spending it.
class Clock {
public:
    virtual ~Clock() = default;

    virtual WallTime wallNow() const = 0;
    virtual MonotonicTime monotonicNow() const = 0;

    // Waits until this clock's wall time reaches `deadline`, or `event` is
    // signalled (checked first: a signalled event returns at once, whatever
    // the deadline). A wall clock set back while waiting delays the end.
    virtual WaitResult waitUntil(WakeEvent& event, WallTime deadline) = 0;
    // The same on the monotonic clock.
    virtual WaitResult waitUntil(WakeEvent& event, MonotonicTime deadline) = 0;

    // Waits `duration` on the monotonic clock, or until `event` is signalled.
    WaitResult waitFor(WakeEvent& event, std::chrono::nanoseconds duration);
    // Waits `duration` on the monotonic clock; nothing ends it early.
    void sleepFor(std::chrono::nanoseconds duration);
};

// The process's clock: the system's, unless a test has put another in force.
// Any thread may call it at any time.
Clock& clock();

// The system's clocks and condition-variable waits.
Clock& systemClock();

// Puts `clock` in force for the process while it lives, then the one before
// it again. For tests; the clock must outlive every wait begun on it.
class ScopedClockForTesting {
public:
    explicit ScopedClockForTesting(Clock& clock);
    ~ScopedClockForTesting();
    ScopedClockForTesting(const ScopedClockForTesting&) = delete;
    ScopedClockForTesting& operator=(const ScopedClockForTesting&) = delete;

private:
    Clock* m_previous;
};

} // namespace sys

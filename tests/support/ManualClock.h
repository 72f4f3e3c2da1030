#pragma once

// A clock that a test moves by hand (sys::Clock): its times stand still until
// advance() or setWallTime(), which wake every wait on it whose deadline has
// come. A test can also wait for a waiter to go to sleep, as an event.
// Header-only; include as "support/ManualClock.h".

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "sys/Clock.h"

namespace testsupport {

class ManualClock final : public sys::Clock {
public:
    // Starts at a fixed wall time (2026-01-01 00:00:00 UTC) and a fixed
    // monotonic time, so that expected times are exact.
    ManualClock()
        : m_wall(sys::WallTime(std::chrono::seconds(1767225600))),
          m_monotonic(sys::MonotonicTime(std::chrono::hours(1))) {}

    sys::WallTime wallNow() const override { return m_wall.load(); }
    sys::MonotonicTime monotonicNow() const override { return m_monotonic.load(); }
    sys::WaitResult waitUntil(sys::WakeEvent& event, sys::WallTime deadline) override {
        return wait(event, [this, deadline] { return wallNow() >= deadline; });
    }
    sys::WaitResult waitUntil(sys::WakeEvent& event, sys::MonotonicTime deadline) override {
        return wait(event, [this, deadline] { return monotonicNow() >= deadline; });
    }

    // Moves both times forwards and wakes every waiter to look at them.
    void advance(std::chrono::nanoseconds step) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wall.store(m_wall.load() + step);
        m_monotonic.store(m_monotonic.load() + step);
        wakeAllLocked();
    }
    // Sets the wall time alone (a clock set back or forwards), and wakes
    // every waiter.
    void setWallTime(sys::WallTime time) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wall.store(time);
        wakeAllLocked();
    }

    // How many times a waiter has gone to sleep on this clock, each wake-up
    // that found its deadline still ahead counting again.
    size_t sleeps() const {
        std::lock_guard<std::mutex> lock(m_sleepMutex);
        return m_sleeps;
    }
    // Waits until sleeps() reaches `count`; false when `limit` passed first.
    bool waitForSleeps(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(8)) {
        std::unique_lock<std::mutex> lock(m_sleepMutex);
        return m_sleepChanged.wait_for(lock, limit, [&] { return m_sleeps >= count; });
    }

private:
    // Lock order: m_mutex, then an event's mutex, then m_sleepMutex. A waiter
    // registers its event before it looks at the time under the event's
    // mutex, so advance(), which changes the time first and then takes each
    // registered event's mutex to notify it, either finds it asleep or is
    // seen by its next look: no wake-up is lost.
    template <typename Reached> sys::WaitResult wait(sys::WakeEvent& event, Reached reached) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waiting.push_back(&event);
        }
        bool signalled;
        {
            std::unique_lock<std::mutex> eventLock(event.mutex());
            while (!event.isSignalledLocked() && !reached()) {
                noteSleep();
                event.condition().wait(eventLock);
            }
            signalled = event.isSignalledLocked();
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), &event));
        }
        return signalled ? sys::WaitResult::Signalled : sys::WaitResult::DeadlineReached;
    }

    void wakeAllLocked() {
        for (sys::WakeEvent* event : m_waiting) {
            { std::lock_guard<std::mutex> eventLock(event->mutex()); }
            event->condition().notify_all();
        }
    }

    void noteSleep() {
        {
            std::lock_guard<std::mutex> lock(m_sleepMutex);
            ++m_sleeps;
        }
        m_sleepChanged.notify_all();
    }

    std::atomic<sys::WallTime> m_wall;
    std::atomic<sys::MonotonicTime> m_monotonic;
    std::mutex m_mutex;
    std::vector<sys::WakeEvent*> m_waiting;
    mutable std::mutex m_sleepMutex;
    std::condition_variable m_sleepChanged;
    size_t m_sleeps = 0;
};

} // namespace testsupport

#include "sys/Clock.h"

#include <atomic>

namespace sys {
namespace {

class SystemClock final : public Clock {
public:
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
    MonotonicTime monotonicNow() const override { return std::chrono::steady_clock::now(); }
    WaitResult waitUntil(WakeEvent& event, WallTime deadline) override {
        return waitOn(event, deadline);
    }
    WaitResult waitUntil(WakeEvent& event, MonotonicTime deadline) override {
        return waitOn(event, deadline);
    }

private:
    // The deadline is checked against its own clock after every wake-up: a
    // wait on the wall clock ends when that clock says so, not after the
    // duration it stood for when the wait began.
    template <typename TimePoint> static WaitResult waitOn(WakeEvent& event, TimePoint deadline) {
        using SourceClock = typename TimePoint::clock;
        std::unique_lock<std::mutex> lock(event.mutex());
        while (!event.isSignalledLocked() && SourceClock::now() < deadline)
            event.condition().wait_until(lock, deadline);
        return event.isSignalledLocked() ? WaitResult::Signalled : WaitResult::DeadlineReached;
    }
};

SystemClock g_systemClock;
// Read by every thread that reads the time; set by tests only.
std::atomic<Clock*> g_clock{&g_systemClock};

} // namespace

void WakeEvent::signal() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
    }
    m_condition.notify_all();
}

bool WakeEvent::isSignalled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_signalled;
}

WaitResult Clock::waitFor(WakeEvent& event, std::chrono::nanoseconds duration) {
    return waitUntil(event, monotonicNow() + duration);
}

void Clock::sleepFor(std::chrono::nanoseconds duration) {
    WakeEvent never;
    waitFor(never, duration);
}

Clock& clock() {
    return *g_clock.load();
}

Clock& systemClock() {
    return g_systemClock;
}

ScopedClockForTesting::ScopedClockForTesting(Clock& clock) : m_previous(g_clock.exchange(&clock)) {}

ScopedClockForTesting::~ScopedClockForTesting() {
    g_clock.store(m_previous);
}

} // namespace sys

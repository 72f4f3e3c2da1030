// The clock every layer above sys reads and waits on, and the manual clock
// the tests drive it with.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/ManualClock.h"
#include "sys/Clock.h"

using namespace std::chrono_literals;

namespace {

// Both waits have an hour's deadline, so only the signal can end them. One waits until a wall
// time, the other for a monotonic span.
TEST(Clock, SystemClockWaitEndsWhenTheEventIsSignalled) {
    sys::WakeEvent event;
    // An hour on either clock: only the signal can end these waits.
    auto wall = std::async(std::launch::async, [&] {
        return sys::systemClock().waitUntil(event, sys::systemClock().wallNow() + 1h);
    });
    auto monotonic =
        std::async(std::launch::async, [&] { return sys::systemClock().waitFor(event, 1h); });
    // The signal may arrive before either async task has started waiting. Because the event stays
    // signalled, both still return Signalled.
    event.signal();
    EXPECT_EQ(wall.get(), sys::WaitResult::Signalled);
    EXPECT_EQ(monotonic.get(), sys::WaitResult::Signalled);
    EXPECT_TRUE(event.isSignalled());
    // Signalled stays signalled: a later wait returns at once.
    EXPECT_EQ(sys::systemClock().waitFor(event, 1h), sys::WaitResult::Signalled);
}

// The same checks run on the system clock and on a manual clock. A deadline in the past, a
// deadline equal to now, and a zero span all return DeadlineReached.
TEST(Clock, ADeadlineAlreadyPassedReturnsAtOnce) {
    testsupport::ManualClock manual;
    for (sys::Clock* clock : {&sys::systemClock(), static_cast<sys::Clock*>(&manual)}) {
        sys::WakeEvent event;
        EXPECT_EQ(clock->waitUntil(event, clock->wallNow() - 1s), sys::WaitResult::DeadlineReached);
        EXPECT_EQ(clock->waitUntil(event, clock->monotonicNow()), sys::WaitResult::DeadlineReached);
        EXPECT_EQ(clock->waitFor(event, 0s), sys::WaitResult::DeadlineReached);
    }
    // The manual clock counts its sleeps. Zero sleeps shows that passed deadlines return without
    // sleeping at all.
    EXPECT_EQ(manual.sleeps(), 0u);
}

TEST(Clock, ManualClockAdvanceWakesAWaiterOnlyAtItsDeadline) {
    testsupport::ManualClock clock;
    const sys::WallTime start = clock.wallNow();
    const sys::MonotonicTime monotonicStart = clock.monotonicNow();
    sys::WakeEvent event;
    auto waiter = std::async(std::launch::async, [&] { return clock.waitFor(event, 10s); });
    // This waits until the waiter is actually asleep, so the advance below cannot land before the
    // waiter has taken its deadline.
    ASSERT_TRUE(clock.waitForSleeps(1));
    // Short of the deadline: the waiter looks and goes back to sleep.
    clock.advance(9999ms);
    // The 9999 ms advance wakes the waiter. It sees it is still 1 ms short and sleeps again, which
    // makes the sleep count 2.
    ASSERT_TRUE(clock.waitForSleeps(2));
    EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout);
    clock.advance(1ms);
    // 9999 ms plus 1 ms comes to exactly 10 s, so reaching the deadline exactly counts as reached.
    // The clock itself has moved by the same 10 s.
    EXPECT_EQ(waiter.get(), sys::WaitResult::DeadlineReached);
    EXPECT_EQ(clock.wallNow(), start + 10s);
    EXPECT_EQ(clock.monotonicNow(), monotonicStart + 10s);
    // The waiter does not sleep again after the final advance.
    EXPECT_EQ(clock.sleeps(), 2u);
}

// The deadline is start + 1h. Setting the wall clock back 2h puts now at start − 2h. The first
// advance of 1h reaches only start − 1h, so the waiter sleeps a third time. The final 2h reaches
// start + 1h.
TEST(Clock, ManualWallClockSetBackDelaysAWallDeadline) {
    testsupport::ManualClock clock;
    const sys::WallTime deadline = clock.wallNow() + 1h;
    sys::WakeEvent event;
    auto waiter = std::async(std::launch::async, [&] { return clock.waitUntil(event, deadline); });
    ASSERT_TRUE(clock.waitForSleeps(1));
    // Setting the wall time wakes the waiter. It re-checks against the earlier time and sleeps
    // again.
    clock.setWallTime(clock.wallNow() - 2h);
    ASSERT_TRUE(clock.waitForSleeps(2));
    clock.advance(1h);
    ASSERT_TRUE(clock.waitForSleeps(3));
    EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout);
    clock.advance(2h);
    EXPECT_EQ(waiter.get(), sys::WaitResult::DeadlineReached);
}

TEST(Clock, ManualClockWaitEndsWhenTheEventIsSignalled) {
    testsupport::ManualClock clock;
    sys::WakeEvent event;
    auto waiter = std::async(std::launch::async, [&] { return clock.waitFor(event, 1h); });
    ASSERT_TRUE(clock.waitForSleeps(1));
    event.signal();
    EXPECT_EQ(waiter.get(), sys::WaitResult::Signalled);
}

// While the scope lives, sys::clock() returns the manual clock. Afterwards it returns the system
// clock again.
TEST(Clock, TheScopedClockIsTheProcessClockWhileItLives) {
    EXPECT_EQ(&sys::clock(), &sys::systemClock());
    {
        testsupport::ManualClock manual;
        sys::ScopedClockForTesting scope(manual);
        EXPECT_EQ(&sys::clock(), &manual);
        EXPECT_EQ(sys::clock().wallNow(), manual.wallNow());
    }
    EXPECT_EQ(&sys::clock(), &sys::systemClock());
}

} // namespace

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "TempDir.h"
#include "sys/FileLock.h"

using namespace std::chrono_literals;
using Wait = sys::FileLock::Wait;

namespace {

extern "C" void programsOwnHandler(int) {}

} // namespace

class FileLockTest : public TempDir {};

TEST_F(FileLockTest, AHeldLockTimesOutAndGoesToTheWaiterWhenLetGo) {
    sys::FileLock holder(path("lock"));
    ASSERT_EQ(holder.lockWithin(0ms), Wait::Locked);
    sys::FileLock waiter(path("lock"));
    EXPECT_EQ(waiter.lockWithin(100ms), Wait::TimedOut);

    std::promise<void> waiting;
    auto taken = std::async(std::launch::async, [&] {
        waiting.set_value();
        return waiter.lockWithin(60s);
    });
    waiting.get_future().wait();
    holder.unlock();
    EXPECT_EQ(taken.get(), Wait::Locked);
    EXPECT_TRUE(waiter.isLocked());
}

TEST_F(FileLockTest, AProgramsOwnHandlerOfTheWakeSignalIsKept) {
    struct sigaction own = {};
    own.sa_handler = programsOwnHandler;
    sigemptyset(&own.sa_mask);
    ASSERT_EQ(::sigaction(SIGRTMIN + 5, &own, nullptr), 0);

    sys::FileLock holder(path("lock"));
    ASSERT_EQ(holder.lockWithin(0ms), Wait::Locked);
    sys::FileLock waiter(path("lock"));
    EXPECT_EQ(waiter.lockWithin(200ms), Wait::TimedOut);
    holder.unlock();
    EXPECT_EQ(waiter.lockWithin(200ms), Wait::Locked);

    struct sigaction after = {};
    ASSERT_EQ(::sigaction(SIGRTMIN + 5, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, &programsOwnHandler);
}

TEST_F(FileLockTest, ALinkOrAFolderAtThePathNeverLocks) {
    ASSERT_EQ(::symlink(path("elsewhere").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
    for (const char* name : {"link", "folder"}) {
        sys::FileLock lock(path(name));
        EXPECT_FALSE(lock.isOpen()) << name;
        EXPECT_EQ(lock.lockWithin(0ms), Wait::Failed) << name;
    }
    EXPECT_FALSE(exists(path("elsewhere")));
}

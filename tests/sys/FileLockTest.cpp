#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempDir.h"
#include "support/Unprivileged.h"
#include "sys/FileLock.h"

using namespace std::chrono_literals;
using Wait = sys::FileLock::Wait;

namespace {

extern "C" void programsOwnHandler(int) {}

// What holds a lock file: this class, or a plain flock as older versions
// of the program take it (they neither map the file nor wake anybody).
struct Holder {
    const char* what;
    std::function<std::function<void()>(const std::string& path)> take; // gives the release
};

const Holder kHolders[] = {
    {"this class",
     [](const std::string& path) -> std::function<void()> {
         auto lock = std::make_shared<sys::FileLock>(path);
         EXPECT_EQ(lock->lockWithin(0ms), Wait::Locked);
         return [lock] { lock->unlock(); };
     }},
    {"a plain flock",
     [](const std::string& path) -> std::function<void()> {
         int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
         EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
         return [fd] { ::close(fd); };
     }},
};

} // namespace

class FileLockTest : public TempDir {};

TEST_F(FileLockTest, AHeldLockTimesOutAndGoesToTheWaiterWhenLetGo) {
    for (const Holder& holder : kHolders) {
        SCOPED_TRACE(holder.what);
        const std::string lockFile = path(std::string("lock-") + holder.what);
        std::function<void()> release = holder.take(lockFile);
        sys::FileLock waiter(lockFile);
        EXPECT_EQ(waiter.lockWithin(100ms), Wait::TimedOut);

        std::promise<void> waiting;
        auto taken = std::async(std::launch::async, [&] {
            return waiter.lockWithin(60s, [&] { waiting.set_value(); });
        });
        waiting.get_future().wait();
        release();
        EXPECT_EQ(taken.get(), Wait::Locked);
        EXPECT_TRUE(waiter.isLocked());
        // And it keeps out a plain flock as well.
        int other = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
    }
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

// A wait ends by its deadline whatever the program using the lock does with
// its signals, before, between or during waits; and a wait changes no
// signal's handling.
TEST_F(FileLockTest, AWaitEndsByItsDeadlineWhateverTheProgramDoesWithItsSignals) {
    struct Case {
        const char* what;
        std::function<void()> program; // what the program does after a first wait
    };
    const Case cases[] = {
        {"signals ignored", [] { ::signal(SIGRTMIN + 5, SIG_IGN); }},
        {"signals back to their default", [] { ::signal(SIGRTMIN + 5, SIG_DFL); }},
        {"every signal but the hang guard's blocked",
         [] {
             sigset_t all;
             sigfillset(&all);
             sigdelset(&all, SIGALRM);
             ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
         }},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string lockFile = path("lock" + std::to_string(number++));
        // In a child: a wait that never ends is ended by the alarm (the hang
        // guard), one that a signal ends kills the child.
        int status = testsupport::runInChild(
            [&] {
                sys::FileLock holder(lockFile);
                sys::FileLock waiter(lockFile);
                if (holder.lockWithin(0ms) != Wait::Locked)
                    return 2;
                struct sigaction before = {};
                ::sigaction(SIGRTMIN + 5, nullptr, &before);
                if (waiter.lockWithin(100ms) != Wait::TimedOut)
                    return 3;
                struct sigaction after = {};
                ::sigaction(SIGRTMIN + 5, nullptr, &after);
                if (after.sa_handler != before.sa_handler)
                    return 4;
                c.program();
                if (waiter.lockWithin(200ms) != Wait::TimedOut)
                    return 5;
                holder.unlock();
                return waiter.lockWithin(200ms) == Wait::Locked ? 0 : 6;
            },
            false, 30);
        EXPECT_EQ(status, 0);
    }
}

// The lock that counts is the one whose file is at the path: a lock file
// removed (its folder deleted, say) and made anew meanwhile is let go, never
// held beside the new one's holder.
TEST_F(FileLockTest, ALockFileRemovedWhileWaitedForIsNeverHeldBesideTheNewOne) {
    sys::FileLock first(path("lock"));
    ASSERT_EQ(first.lockWithin(0ms), Wait::Locked);
    sys::FileLock waiter(path("lock"));
    ASSERT_TRUE(waiter.isOpen());
    ASSERT_EQ(::unlink(path("lock").c_str()), 0);
    sys::FileLock second(path("lock"));
    ASSERT_EQ(second.lockWithin(0ms), Wait::Locked);

    first.unlock();
    EXPECT_EQ(waiter.lockWithin(200ms), Wait::TimedOut) << "held beside the new lock's holder";
    second.unlock();
    EXPECT_EQ(waiter.lockWithin(200ms), Wait::Locked);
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

// The application loop, run in a child process (it ends the process).

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sys/Application.h"

namespace {

// Writes every event as one character into a pipe the parent reads.
class RecordingDelegate : public sys::ApplicationDelegate {
public:
    // `fd` is the write end of the parent's pipe. `onLaunch` runs on the loop's thread right after
    // 'L' is recorded, so anything it records comes after 'L'.
    RecordingDelegate(int fd, std::function<void(RecordingDelegate&)> onLaunch)
        : m_fd(fd), m_onLaunch(std::move(onLaunch)) {}
    void applicationDidFinishLaunching() override {
        record('L');
        m_onLaunch(*this);
    }
    // 'T' is the last character every test expects, followed by a normal exit with status 0.
    void applicationWillTerminate() override { record('T'); }
    // A failed write ends the child with status 3, so a lost event shows up as a wrong exit status
    // as well as a missing character.
    void record(char c) {
        if (::write(m_fd, &c, 1) != 1)
            _exit(3);
    }

private:
    int m_fd;
    std::function<void(RecordingDelegate&)> m_onLaunch;
};

// `events` holds the recorded characters in order. `exitStatus` stays -1 when the child did not
// exit normally.
struct Outcome {
    std::string events;
    int exitStatus = -1;
};

// Runs applicationMain in a child; `parentAction` gets the child's pid once
// it has launched.
Outcome runLoop(std::function<void(RecordingDelegate&)> onLaunch,
                std::function<void(pid_t)> parentAction = nullptr) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The delegate is held in static storage, so it lives until the child process ends rather
        // than only as long as this stack frame.
        static RecordingDelegate delegate(fds[1], onLaunch);
        char name[] = "loop";
        char* argv[] = {name, nullptr};
        int result = sys::applicationMain(1, argv, delegate);
        // The status is 10 or more only when applicationMain returned, so it can never be mistaken
        // for the 0 the tests expect.
        _exit(10 + result); // only when the loop could not run
    }
    ::close(fds[1]);
    Outcome outcome;
    char c;
    bool signalled = false;
    // The parent has closed its write end, so read returns 0 only once the child's copy is closed
    // too, which happens when the child ends. The events are therefore complete before waitpid.
    while (::read(fds[0], &c, 1) == 1) {
        outcome.events += c;
        // `signalled` makes `parentAction` run at most once, on the first 'L'.
        if (c == 'L' && parentAction && !signalled) {
            signalled = true;
            parentAction(pid);
        }
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// The first task is posted from the launch callback and two more from another thread. The join
// makes all three wait in the queue before the loop serves it. "L123T" shows that tasks run in
// posting order across threads, and that each runs on the main thread (otherwise an 'x' would
// appear). It also shows that requestTerminate inside a task leads to 'T' and status 0.
TEST(ApplicationLoop, TasksRunOnTheMainThreadInOrderThenTerminateRequest) {
    Outcome outcome = runLoop([](RecordingDelegate& delegate) {
        // Posted before the loop serves its queue, and from another thread.
        sys::postToMainThread([&delegate] { delegate.record(sys::isMainThread() ? '1' : 'x'); });
        std::thread([&delegate] {
            sys::postToMainThread(
                [&delegate] { delegate.record(sys::isMainThread() ? '2' : 'x'); });
            sys::postToMainThread([&delegate] {
                delegate.record('3');
                sys::requestTerminate();
            });
        }).join();
    });
    EXPECT_EQ(outcome.events, "L123T");
    EXPECT_EQ(outcome.exitStatus, 0);
}

TEST(ApplicationLoop, TerminateSignalsQuitLikeATerminateRequest) {
    // Each signal gets a fresh child. The parent sends the signal only after reading 'L', so the
    // delegate is already launched.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        Outcome outcome =
            runLoop([](RecordingDelegate&) {}, [signal](pid_t pid) { ::kill(pid, signal); });
        EXPECT_EQ(outcome.events, "LT") << signal;
        EXPECT_EQ(outcome.exitStatus, 0) << signal;
    }
}

// The time is measured in the parent around the whole child run. At least 0.3 seconds shows the
// termination really waited for the delay.
TEST(ApplicationLoop, TerminateAfterADelay) {
    auto start = std::chrono::steady_clock::now();
    Outcome outcome =
        runLoop([](RecordingDelegate&) { EXPECT_TRUE(sys::terminateAfter(0.3).ok()); });
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(outcome.events, "LT");
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_GE(seconds, 0.3);
}

} // namespace

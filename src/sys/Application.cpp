#include "sys/Application.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "sys/PosixFileHandler.h"
#include "sys/Termination.h"

namespace sys {
namespace {

// Wake bytes written into the self-pipe.
constexpr char kWakeTask = 'w';
constexpr char kWakeTerminate = 't';

// The loop's state. Allocated once and never freed: signal handlers and
// threads that outlive the static destructors may still touch it.
struct LoopState {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    std::atomic<int> wakeRead{-1};
    std::atomic<int> wakeWrite{-1};
    std::atomic<bool> terminateRequested{false};
    std::thread::id mainThread;
    bool hasDeadline = false;
    std::chrono::steady_clock::time_point deadline;
};

LoopState& state() {
    static LoopState* loop = new LoopState;
    return *loop;
}

void wake(char byte) {
    int fd = state().wakeWrite.load(std::memory_order_acquire);
    if (fd < 0)
        return;
    // The pipe is non-blocking: when it is full the loop has wake-ups pending
    // already and the byte is not needed.
    ssize_t ignored = ::write(fd, &byte, 1);
    (void)ignored;
}

extern "C" void onTerminateSignal(int) {
    int savedErrno = errno;
    markTerminationRequested();
    state().terminateRequested.store(true, std::memory_order_relaxed);
    wake(kWakeTerminate);
    errno = savedErrno;
}

bool installSignalHandlers() {
    struct sigaction action = {};
    action.sa_handler = onTerminateSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        if (sigaction(signal, &action, nullptr) != 0)
            return false;
    }
    return true;
}

void runPendingTasks() {
    LoopState& loop = state();
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(loop.mutex);
        batch.swap(loop.tasks);
    }
    for (auto& task : batch) {
        if (task)
            task();
    }
}

void drainWakePipe() {
    int fd = state().wakeRead.load(std::memory_order_acquire);
    char buffer[64];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == kWakeTerminate)
                state().terminateRequested.store(true, std::memory_order_relaxed);
        }
    }
}

// Milliseconds until the deadline for poll(), -1 without one.
int pollTimeout() {
    LoopState& loop = state();
    if (!loop.hasDeadline)
        return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        loop.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return 0;
    // Round up so the wait does not end a little early and spin.
    return static_cast<int>(std::min<long long>(left.count() + 1, 24LL * 3600 * 1000));
}

[[noreturn]] void terminate(ApplicationDelegate& delegate) {
    // However the loop came to end (a signal, a request, its deadline): the
    // lock waits of other threads end now, so that the delegate's shutdown
    // does not wait on them.
    markTerminationRequested();
    delegate.applicationWillTerminate();
    std::exit(0);
}

} // namespace

int applicationMain(int argc, char** argv, ApplicationDelegate& delegate) {
    (void)argc;
    (void)argv;
    LoopState& loop = state();
    loop.mainThread = std::this_thread::get_id();
    useSystemFiles();

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    loop.wakeRead.store(fds[0], std::memory_order_release);
    loop.wakeWrite.store(fds[1], std::memory_order_release);
    if (!installSignalHandlers())
        return 1;
    // Tasks posted before the loop existed need a wake-up of their own.
    wake(kWakeTask);

    delegate.applicationDidFinishLaunching();

    for (;;) {
        runPendingTasks();
        if (loop.terminateRequested.load(std::memory_order_relaxed))
            terminate(delegate);
        if (loop.hasDeadline && std::chrono::steady_clock::now() >= loop.deadline)
            terminate(delegate);

        pollfd entry = {};
        entry.fd = fds[0];
        entry.events = POLLIN;
        int ready = ::poll(&entry, 1, pollTimeout());
        if (ready < 0 && errno != EINTR)
            return 1;
        if (ready > 0)
            drainWakePipe();
    }
}

void postToMainThread(std::function<void()> task) {
    {
        LoopState& loop = state();
        std::lock_guard<std::mutex> lock(loop.mutex);
        loop.tasks.push_back(std::move(task));
    }
    wake(kWakeTask);
}

void requestTerminate() {
    markTerminationRequested();
    state().terminateRequested.store(true, std::memory_order_relaxed);
    wake(kWakeTerminate);
}

Status terminateAfter(double seconds) {
    LoopState& loop = state();
    // (A NaN fails every comparison.)
    if (!(seconds <= kMaxTerminateAfterSeconds))
        return Status::failure("not a delay to wait", EINVAL);
    if (seconds < 0) {
        loop.hasDeadline = false;
        return Status::success();
    }
    loop.hasDeadline = true;
    loop.deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(seconds));
    wake(kWakeTask);
    return Status::success();
}

bool isMainThread() {
    return state().mainThread == std::this_thread::get_id();
}

} // namespace sys

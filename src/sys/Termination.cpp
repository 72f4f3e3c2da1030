#include "sys/Termination.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace sys {
namespace {

std::atomic<bool> g_requested{false};
// An eventfd that becomes readable when termination is requested and is
// never read, so it stays readable for every waiter. Made on first wait;
// never closed (signal handlers may write to it up to the very end).
std::atomic<int> g_event{-1};
std::once_flag g_eventOnce;

int eventDescriptor() {
    std::call_once(g_eventOnce, [] { g_event.store(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); });
    return g_event.load();
}

} // namespace

void markTerminationRequested() noexcept {
    int savedErrno = errno;
    // Sequentially consistent on both sides: a waiter that made the
    // descriptor after this load sees the flag set.
    g_requested.store(true);
    int fd = g_event.load();
    if (fd >= 0) {
        uint64_t one = 1;
        ssize_t ignored = ::write(fd, &one, sizeof one);
        (void)ignored;
    }
    errno = savedErrno;
}

bool terminationRequested() noexcept {
    return g_requested.load();
}

bool waitForTerminationRequest(std::chrono::milliseconds wait) {
    int fd = eventDescriptor();
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (g_requested.load())
            return true;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (fd < 0) {
            // No descriptor to be had: look again now and then.
            ::usleep(static_cast<useconds_t>(std::min<long long>(left.count(), 50) * 1000));
            continue;
        }
        pollfd entry = {};
        entry.fd = fd;
        entry.events = POLLIN;
        ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 3600 * 1000)));
    }
}

} // namespace sys

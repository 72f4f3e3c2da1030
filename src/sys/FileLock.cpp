#include "sys/FileLock.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "sys/Termination.h"

namespace sys {
namespace {

// How often a waiting thread is woken to look at its deadline and at the
// termination state.
constexpr std::chrono::milliseconds kWakeInterval{50};

// The signal that wakes a thread out of a blocking flock. Its handler does
// nothing and is installed without SA_RESTART, so the flock returns EINTR.
int wakeSignal() {
    return SIGRTMIN + 5;
}

extern "C" void onWakeSignal(int) {}

// Takes the wake signal only when nobody else handles it: a program that
// uses this library may have its own use for the signal, and then keeps it
// (the waits fall back to trying at intervals).
bool installWakeHandler() {
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        struct sigaction current = {};
        if (::sigaction(wakeSignal(), nullptr, &current) != 0)
            return;
        const bool taken = (current.sa_flags & SA_SIGINFO) != 0 ||
                           (current.sa_handler != SIG_DFL && current.sa_handler != onWakeSignal);
        if (taken)
            return;
        struct sigaction action = {};
        action.sa_handler = onWakeSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        installed = ::sigaction(wakeSignal(), &action, nullptr) == 0;
    });
    return installed;
}

// A timer that sends the wake signal to the calling thread every
// kWakeInterval while it lives; the signal is unblocked in the thread for
// as long.
class WakeTimer {
public:
    WakeTimer() {
        if (!installWakeHandler())
            return;
        sigevent event = {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = wakeSignal();
        event._sigev_un._tid = ::gettid(); // sigev_notify_thread_id
        if (::timer_create(CLOCK_MONOTONIC, &event, &m_timer) != 0)
            return;
        m_created = true;
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, wakeSignal());
        ::pthread_sigmask(SIG_UNBLOCK, &wake, &m_savedMask);
        itimerspec period = {};
        period.it_value.tv_nsec = std::chrono::nanoseconds(kWakeInterval).count();
        period.it_interval = period.it_value;
        m_running = ::timer_settime(m_timer, 0, &period, nullptr) == 0;
    }
    ~WakeTimer() {
        if (!m_created)
            return;
        ::timer_delete(m_timer);
        // A signal sent before the delete has been taken while unblocked.
        ::pthread_sigmask(SIG_SETMASK, &m_savedMask, nullptr);
    }
    WakeTimer(const WakeTimer&) = delete;
    WakeTimer& operator=(const WakeTimer&) = delete;

    bool running() const { return m_running; }

private:
    timer_t m_timer{};
    sigset_t m_savedMask{};
    bool m_created = false;
    bool m_running = false;
};

} // namespace

FileLock::FileLock(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                    0600);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

FileLock::~FileLock() {
    unlock();
    if (m_fd >= 0)
        ::close(m_fd);
}

FileLock::Wait FileLock::lockWithin(std::chrono::milliseconds wait) {
    if (m_fd < 0)
        return Wait::Failed;
    if (m_locked)
        return Wait::Locked;
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
        m_locked = true;
        return Wait::Locked;
    }
    if (errno != EWOULDBLOCK && errno != EINTR)
        return Wait::Failed;
    auto deadline = std::chrono::steady_clock::now() + wait;
    // Why the wait is over, if it is.
    auto waitEnds = [&]() -> std::optional<Wait> {
        if (terminationRequested())
            return Wait::Terminating;
        if (std::chrono::steady_clock::now() >= deadline)
            return Wait::TimedOut;
        return std::nullopt;
    };
    if (std::optional<Wait> ends = waitEnds())
        return *ends;
    WakeTimer timer;
    for (;;) {
        // Blocking: the kernel hands the lock over as soon as it is free.
        // Without a timer to wake us, only a try at a time.
        if (::flock(m_fd, timer.running() ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) {
            m_locked = true;
            return Wait::Locked;
        }
        const int error = errno;
        if (error != EINTR && error != EWOULDBLOCK)
            return Wait::Failed;
        if (std::optional<Wait> ends = waitEnds())
            return *ends;
        if (error == EWOULDBLOCK)
            std::this_thread::sleep_for(kWakeInterval / 10);
    }
}

void FileLock::unlock() {
    if (m_fd >= 0 && m_locked)
        ::flock(m_fd, LOCK_UN);
    m_locked = false;
}

} // namespace sys

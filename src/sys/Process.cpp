/*
 * Ends processes and reads facts about the running one. killAndAwaitExit opens a pidfd for each
 * pid, sends SIGKILL through it, and hands the pidfds of signalled processes to a PidfdSet. The
 * set polls them until each becomes readable or the deadline passes. Each refused open or signal
 * overwrites the shared status, so the last one is returned once the others have exited. The
 * remaining helpers read the thread id, the environment and /proc/self/exe, and search $PATH.
 */
#include "sys/Process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "sys/FileOps.h"
#include "sys/ScopedFD.h"
#include "sys/Text.h"

namespace sys {

Status killProcess(pid_t pid) {
    if (pid <= 0)
        return Status::failure("not a single process", EINVAL);
    if (::kill(pid, SIGKILL) != 0)
        return Status::fromErrno("kill");
    return Status::success();
}

namespace {

// Straight system calls: the C library's declarations of these lack C
// linkage in some versions.
int openPidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
}

int signalThroughPidfd(int fd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0u));
}

// Owns the pidfds of the processes still being waited for.
class PidfdSet {
public:
    ~PidfdSet() {
        for (const pollfd& entry : m_entries)
            ::close(entry.fd);
    }
    // release() passes ownership of the descriptor to the set; the destructor closes whatever is
    // still waiting.
    void add(ScopedFD fd) { m_entries.push_back({fd.release(), POLLIN, 0}); }
    bool empty() const { return m_entries.empty(); }
    // Waits up to `timeoutMs` for exits and forgets the processes that exited.
    Status awaitSome(int timeoutMs) {
        int ready = ::poll(m_entries.data(), m_entries.size(), timeoutMs);
        // EINTR counts as no exits; the caller's loop polls again with the time that is left.
        if (ready < 0 && errno != EINTR)
            return Status::fromErrno("poll");
        // Nothing is scanned when poll timed out or was interrupted (ready <= 0). Going from the
        // back keeps the indexes not yet visited valid across erase.
        for (size_t i = m_entries.size(); ready > 0 && i-- > 0;) {
            if (m_entries[i].revents != 0) {
                ::close(m_entries[i].fd);
                m_entries.erase(m_entries.begin() + static_cast<long>(i));
            }
        }
        return Status::success();
    }

private:
    std::vector<pollfd> m_entries;
};

// Opens the process's pidfd and sends it SIGKILL. None with a success
// status when the process is gone already.
ScopedFD killThroughPidfd(pid_t pid, Status& status) {
    if (pid <= 0) {
        status = Status::fromErrno("pid " + std::to_string(pid), EINVAL);
        return ScopedFD();
    }
    ScopedFD fd(openPidfd(pid));
    if (!fd.isValid()) {
        // ESRCH means the process is gone already: no descriptor is returned and the status is
        // left untouched, so it counts as ended.
        if (errno != ESRCH)
            status = Status::fromErrno("pidfd_open " + std::to_string(pid));
        return ScopedFD();
    }
    // The process may exit between the open and the signal; ESRCH then also passes, and the
    // returned pidfd becomes readable at once.
    if (signalThroughPidfd(fd.get(), SIGKILL) != 0 && errno != ESRCH) {
        status = Status::fromErrno("kill " + std::to_string(pid));
        return ScopedFD();
    }
    return fd;
}

} // namespace

Status killAndAwaitExit(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
    Status status;
    PidfdSet waiting;
    for (pid_t pid : pids) {
        if (ScopedFD fd = killThroughPidfd(pid, status); fd.isValid())
            waiting.add(std::move(fd));
    }
    // A pidfd becomes readable when its process has exited.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!waiting.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Example: with a limit of 500 ms, once 500 ms have passed left is 0 and the call fails
        // with ETIMEDOUT while pidfds still wait.
        if (left.count() <= 0)
            return Status::fromErrno("processes still running", ETIMEDOUT);
        if (Status polled = waiting.awaitSome(static_cast<int>(left.count())); !polled.ok())
            return polled;
    }
    return status;
}

long currentThreadId() {
    return static_cast<long>(::syscall(SYS_gettid));
}

std::string environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string executablePath() {
    std::vector<char> buffer(PATH_MAX + 1);
    // readlink does not add a terminating zero; n is the length, and one byte is kept free. An
    // error (-1) or an empty result gives "".
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0)
        return std::string();
    return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string findProgramInPath(const std::string& name) {
    std::string path = environmentVariable("PATH");
    for (const std::string& folder :
         absoluteFolders(path.empty() ? "/usr/local/bin:/usr/bin:/bin" : path)) {
        // A folder of "/" is not doubled into "//name".
        std::string candidate = (folder == "/" ? std::string() : folder) + "/" + name;
        if (isRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

} // namespace sys

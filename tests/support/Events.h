#pragma once

// Waiting for what a test expects to happen, on the event that brings it
// about: a change in a folder (inotify), the end of a process (pidfd). Each
// wait checks its condition again at every such event; its limit only bounds
// the wait. Header-only; include as "support/Events.h".

#include <chrono>
#include <climits>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

// How long a wait goes on before the test fails.
inline constexpr std::chrono::milliseconds kWaitLimit{8000};

// Milliseconds left until the deadline, for poll(); 0 once it has passed.
inline int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Watches folders for every change to what they hold: files created, written,
// closed, moved, removed or changed in their attributes. A folder that is not
// there yet is watched through its nearest existing parent until it is.
class FolderWatch {
public:
    explicit FolderWatch(std::vector<std::string> folders)
        : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), m_folders(std::move(folders)),
          m_watched(m_folders.size(), false) {
        addWatches();
    }
    explicit FolderWatch(const std::string& folder)
        : FolderWatch(std::vector<std::string>{folder}) {}
    ~FolderWatch() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Waits until the predicate holds, checking it now and after each change;
    // the predicate's last answer.
    template <typename Predicate>
    bool waitUntil(Predicate predicate, std::chrono::milliseconds limit = kWaitLimit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!predicate()) {
            if (!waitForChange(deadline))
                return predicate();
        }
        return true;
    }

    // Waits for the next change; false when the deadline came first.
    bool waitForChange(std::chrono::steady_clock::time_point deadline) {
        pollfd entry{m_fd, POLLIN, 0};
        if (m_fd < 0 || ::poll(&entry, 1, millisecondsUntil(deadline)) != 1)
            return false;
        char buffer[4096];
        while (::read(m_fd, buffer, sizeof buffer) > 0) {
        }
        addWatches();
        return true;
    }

private:
    static constexpr uint32_t kChanges = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                         IN_MOVED_FROM | IN_DELETE | IN_ATTRIB | IN_DELETE_SELF;

    void addWatches() {
        for (size_t i = 0; i < m_folders.size(); ++i) {
            if (m_watched[i])
                continue;
            if (::inotify_add_watch(m_fd, m_folders[i].c_str(), kChanges) >= 0) {
                m_watched[i] = true;
                continue;
            }
            // Not there yet: its creation shows up in a parent.
            std::string parent = m_folders[i];
            while (!parent.empty() && parent != "/") {
                size_t slash = parent.find_last_of('/');
                parent = slash == 0                   ? "/"
                         : slash == std::string::npos ? ""
                                                      : parent.substr(0, slash);
                if (!parent.empty() && ::inotify_add_watch(m_fd, parent.c_str(), kChanges) >= 0)
                    break;
            }
        }
    }

    int m_fd;
    std::vector<std::string> m_folders;
    std::vector<bool> m_watched;
};

// Waits until the predicate about files in the folder holds.
template <typename Predicate>
bool waitForFiles(const std::string& folder, Predicate predicate,
                  std::chrono::milliseconds limit = kWaitLimit) {
    FolderWatch watch(folder);
    return watch.waitUntil(predicate, limit);
}

// Waits until the process (any process, not only a child) has ended; true
// when it has. A process that is gone already has ended.
inline bool waitForExit(pid_t pid, std::chrono::milliseconds limit = kWaitLimit) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return true;
    pollfd entry{fd, POLLIN, 0};
    bool ended = ::poll(&entry, 1, static_cast<int>(limit.count())) == 1;
    ::close(fd);
    return ended;
}

// The text of a small file (of /proc); "" when it cannot be read.
inline std::string readSmallFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A process is alive while it exists and is not a zombie.
inline bool isAlive(pid_t pid) {
    std::string stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

} // namespace testsupport

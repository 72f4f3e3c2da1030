#include "sys/UsbFolderWatch.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace sys {

UsbFolderWatch::UsbFolderWatch(std::string folder, ArrivalHandler handler)
    : m_folder(std::move(folder)), m_handler(std::move(handler)) {}

UsbFolderWatch::~UsbFolderWatch() {
    // The thread first: it reads the inotify descriptor.
    m_thread.stop();
}

Status UsbFolderWatch::start() {
    auto fail = [](const char* what) { return Status::fromErrno(what); };
    if (m_inotify.isValid())
        return Status::failure("already started", EALREADY);
    m_inotify.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!m_inotify.isValid())
        return fail("inotify");
    if (::inotify_add_watch(m_inotify.get(), m_folder.c_str(),
                            IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0)
        return fail(m_folder.c_str());
    return m_thread.start([this] { run(); });
}

void UsbFolderWatch::run() {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        pollfd fds[2] = {{m_inotify.get(), POLLIN, 0}, {m_thread.stopFd(), POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[1].revents != 0)
            return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return;
        ssize_t got = ::read(m_inotify.get(), buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return;
        deliverBatch(buffer, static_cast<size_t>(got));
    }
}

void UsbFolderWatch::deliverBatch(const char* buffer, size_t size) {
    std::vector<UsbRegistryEntry> arrived;
    for (size_t at = 0; at + sizeof(inotify_event) <= size;) {
        inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        const char* name = buffer + at + sizeof(inotify_event);
        if (event.len > 0 && (event.mask & IN_ISDIR))
            arrived.emplace_back(m_folder + "/" + name);
        at += sizeof(inotify_event) + event.len;
    }
    if (arrived.empty() || !m_handler)
        return;
    UsbDeviceIterator iterator(std::move(arrived));
    m_handler(iterator);
}

} // namespace sys

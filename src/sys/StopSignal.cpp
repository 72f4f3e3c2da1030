/*
 * Wraps a close-on-exec, non-blocking eventfd; raise adds one to its counter, which makes the
 * descriptor readable to pollers.
 */
#include "sys/StopSignal.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace sys {

StopSignal::StopSignal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void StopSignal::raise() {
    uint64_t one = 1;
    ssize_t ignored = ::write(m_fd, &one, sizeof one);
    (void)ignored;
}

} // namespace sys

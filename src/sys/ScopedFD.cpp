#include "sys/ScopedFD.h"

#include <cerrno>
#include <unistd.h>

namespace sys {

void ScopedFD::reset(int fd) noexcept {
    if (m_fd >= 0 && m_fd != fd) {
        // Linux releases the descriptor even when close reports EINTR: no
        // retry, which could close a descriptor another thread just got.
        ::close(m_fd);
    }
    m_fd = fd;
}

Status ScopedFD::close() noexcept {
    const int fd = release();
    if (fd < 0)
        return Status::success();
    if (::close(fd) != 0 && errno != EINTR)
        return Status::fromErrno("close");
    return Status::success();
}

} // namespace sys

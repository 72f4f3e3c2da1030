/*
 * Pairs one thread with an eventfd made at construction. start runs the body at most once per
 * thread, and stop writes one to the counter so the body sees stopFd() readable, then joins. The
 * destructor calls stop, so the thread never outlives its owner.
 */
#include "sys/StoppableThread.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace sys {

StoppableThread::StoppableThread() : m_stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // errno is saved here because start reports it later, when errno may have changed.
    if (!m_stopFd.isValid())
        m_stopFdError = errno;
}

StoppableThread::~StoppableThread() {
    stop();
}

Status StoppableThread::start(std::function<void()> body) {
    if (!m_stopFd.isValid())
        return Status::fromErrno("eventfd", m_stopFdError);
    if (m_thread.joinable())
        return Status::failure("already started", EALREADY);
    try {
        m_thread = std::thread(std::move(body));
    } catch (const std::system_error& error) {
        return Status::failure(std::string("thread constructor failed: ") + error.what(),
                               error.code().value());
    }
    return Status::success();
}

void StoppableThread::stop() {
    if (!m_thread.joinable())
        return;
    const uint64_t one = 1;
    ssize_t ignored = ::write(m_stopFd.get(), &one, sizeof one);
    (void)ignored;
    m_thread.join();
}

} // namespace sys

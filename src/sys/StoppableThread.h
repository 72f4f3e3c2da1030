#pragma once

#include <functional>
#include <thread>

#include "sys/ScopedFD.h"
#include "sys/Status.h"

namespace sys {

// A listening thread and its one owner. The body waits on its own
// descriptors and on stopFd() beside them, and returns once stopFd() is
// readable; stop(), which the destructor calls, makes it readable and joins
// the thread, so that nothing of the body runs afterwards.
class StoppableThread {
public:
    StoppableThread();
    ~StoppableThread();
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;

    // Runs `body` on a thread of its own. Fails when the stop descriptor
    // could not be made, the thread was started already or none can be
    // created.
    Status start(std::function<void()> body);
    // Readable from stop() on (an event counter, non-blocking); -1 when none
    // could be made.
    int stopFd() const { return m_stopFd.get(); }
    // Tells the body to end and waits for it. Nothing when no thread runs.
    void stop();

private:
    ScopedFD m_stopFd;
    int m_stopFdError = 0; // errno of a failed eventfd
    std::thread m_thread;
};

} // namespace sys

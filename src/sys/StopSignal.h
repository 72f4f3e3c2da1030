#pragma once

namespace sys {

// A non-blocking event counter that tells a listening thread to end: the
// thread polls fd() beside its own source and ends once it is readable.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // -1 when no counter could be made.
    int fd() const { return m_fd; }
    void raise();

private:
    int m_fd;
};

} // namespace sys

#pragma once

#include "sys/Status.h"

namespace sys {

// Owns one file descriptor and closes it when it goes out of scope: the one
// way this layer holds a descriptor it opened. Move-only; -1 when it holds
// none. Descriptors are opened close-on-exec (O_CLOEXEC, SOCK_CLOEXEC, ...)
// by whoever makes them, so that no child process inherits one.
class ScopedFD {
public:
    // Holds none.
    ScopedFD() = default;
    // Takes over `fd` (-1: none).
    explicit ScopedFD(int fd) noexcept : m_fd(fd) {}
    // Closes the descriptor held.
    ~ScopedFD() { reset(); }
    // Takes over the other's descriptor; the other holds none then.
    ScopedFD(ScopedFD&& other) noexcept : m_fd(other.release()) {}
    // Closes the descriptor held and takes over the other's.
    ScopedFD& operator=(ScopedFD&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ScopedFD(const ScopedFD&) = delete;
    ScopedFD& operator=(const ScopedFD&) = delete;

    // The descriptor, still owned; -1 for none.
    int get() const { return m_fd; }
    // Whether it holds a descriptor.
    bool isValid() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it; the caller owns it then.
    [[nodiscard]] int release() noexcept {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the descriptor held (its errors ignored) and takes `fd`.
    void reset(int fd = -1) noexcept;
    // Closes the descriptor now and says whether the close succeeded (for a
    // file written through it, a failed close can mean lost data).
    Status close() noexcept;

private:
    int m_fd = -1;
};

} // namespace sys

#include "sys/SystemRandom.h"

#include <cerrno>
#include <cstdint>
#include <sys/random.h>

namespace sys {

Status fillWithSystemRandom(void* buffer, size_t size) {
    auto* out = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        // A large request may be cut short, and a signal may end a wait
        // for the pool at early boot: both just go on.
        ssize_t got = ::getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Status::fromErrno("getrandom");
        }
        out += got;
        size -= static_cast<size_t>(got);
    }
    return Status::success();
}

} // namespace sys

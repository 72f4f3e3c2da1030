/*
 * Builds errno-based failures; 0 becomes EIO because a Status whose errno is 0 would read as
 * success.
 */
#include "sys/Status.h"

#include <cstring>

namespace sys {

Status Status::fromErrno(const std::string& what, int errorNumber) {
    if (errorNumber == 0)
        errorNumber = EIO;
    std::string text = std::strerror(errorNumber);
    return Status(what.empty() ? text : what + ": " + text, errorNumber);
}

} // namespace sys

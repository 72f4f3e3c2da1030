/*
 * Returns a copy of the timings held by sys::platformContext().
 */
#include "base/NetworkTimings.h"

namespace base {

NetworkTimings networkTimings() {
    return sys::platformContext()->networkTimings;
}

} // namespace base

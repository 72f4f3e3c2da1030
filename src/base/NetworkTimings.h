#pragma once

#include "sys/PlatformContext.h"

namespace base {

// The long waits of the networking and cache code: those of the platform
// context in force (a test puts shorter ones in force with its context).
using NetworkTimings = sys::NetworkTimings;
NetworkTimings networkTimings();

} // namespace base

#pragma once

#include <chrono>

namespace base {

// The long waits of the networking and cache code. They default to the
// product's values; tests shorten them to stay fast.
struct NetworkTimings {
    std::chrono::milliseconds cacheLockWait{10000};  // interprocess cache lock
    std::chrono::milliseconds requestTimeout{20000}; // idle timeout of every request
    // Overall limit of one request, redirects included: a server that
    // trickles bytes cannot hold a request (and a shutdown) for ever. Far
    // above what a device list or an update archive needs on a slow line.
    std::chrono::milliseconds requestDeadline{300000};
};

NetworkTimings networkTimings();
void setNetworkTimings(const NetworkTimings& timings);

} // namespace base

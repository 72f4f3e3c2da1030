#include "base/NetworkTimings.h"

#include <mutex>

namespace base {
namespace {
std::mutex g_mutex;
NetworkTimings g_timings;
} // namespace

NetworkTimings networkTimings() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_timings;
}

void setNetworkTimings(const NetworkTimings& timings) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_timings = timings;
}

} // namespace base

#include "agent/ServerEnvironment.h"

#include <map>
#include <mutex>

namespace agent {
namespace {

struct EnvironmentTable {
    std::mutex mutex;
    std::map<uint32_t, int32_t> entries;
};

// A namespace-scope object, constructed before main, so that it outlives the
// updater singleton (constructed on first use) during static destruction.
EnvironmentTable g_table;

EnvironmentTable& table() {
    return g_table;
}

} // namespace

int32_t serverEnvironment(uint32_t service) {
    EnvironmentTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.entries.find(service);
    return it == t.entries.end() ? 0 : it->second;
}

void setServerEnvironment(uint32_t service, int32_t environment) {
    EnvironmentTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.entries[service] = environment;
}

std::string environmentPath(int32_t environment) {
    switch (environment) {
    case kEnvironmentSandbox:
        return "/sandbox";
    case kEnvironmentStage:
        return "/stage";
    default:
        return "/production";
    }
}

} // namespace agent

#pragma once

#include <cstdint>
#include <string>

namespace agent {

// Which server environment each list service uses. Service 0 is the
// supported list, service 1 the unsupported list; environment 1 is
// production, 2 sandbox, 3 stage. The table starts empty.
enum ServerService : uint32_t { kServiceSupportedDevices = 0, kServiceUnsupportedDevices = 1 };
enum ServerEnvironmentNumber : int32_t {
    kEnvironmentNone = 0,
    kEnvironmentProduction = 1,
    kEnvironmentSandbox = 2,
    kEnvironmentStage = 3,
};

// The environment of a service, 0 when the table has no entry for it.
int32_t serverEnvironment(uint32_t service);
// Inserts or replaces the entry of a service.
void setServerEnvironment(uint32_t service, int32_t environment);

// The URL path of an environment: "/production", "/sandbox" or "/stage";
// any other number, 0 included, gives "/production".
std::string environmentPath(int32_t environment);

} // namespace agent

#pragma once

namespace agent {

// The service start-up ships as a module of its own in the bundle's private
// frameworks folder, so that the login-time start, which retires at once,
// loads none of the libraries the services need.

// The file name of the module inside Contents/Frameworks.
inline constexpr char kServiceModuleFile[] = "liborbela-tandem-service.so";
// Its entry point: int entry(void). It runs the service start-up and then the
// application loop, which ends the process; it returns only when the loop
// cannot be set up, with the status to exit with.
inline constexpr char kServiceModuleEntry[] = "ot_agent_service_stage";

// Loads the module of the main bundle and runs its entry. Returns the exit
// status when it could not: 1, with the reason on standard error, when the
// module is missing or broken.
int runServiceModule();

} // namespace agent

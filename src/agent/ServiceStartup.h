#pragma once

#include <string>

namespace agent {

class DeviceLauncher;

// The statically constructed device launcher of the process.
DeviceLauncher& deviceLauncher();

// The service start-up: creates the log and its receiver, the HTTP handler,
// the pinning verifier and the updater launcher, keeps each in its owner,
// registers them, clears "AgentBlockTermination" and starts the device-list
// updater. Runs once, on the main thread; a second call does nothing.
// Throws std::system_error when the updater thread cannot be started.
void runServiceStartup();

// The path of the log file the service start-up opened ("" before it ran).
std::string serviceLogPath();

} // namespace agent

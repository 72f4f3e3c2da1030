#pragma once

#include <memory>
#include <optional>
#include <string>

namespace agent {

// The agent's link to the desktop application: finds where it is installed
// and opens it when a supported phone is attached. One instance lives for
// the whole process.
class DeviceLauncher : public std::enable_shared_from_this<DeviceLauncher> {
public:
    DeviceLauncher() = default;
    virtual ~DeviceLauncher();

    // Opens the desktop application found by findLaunchUrl. Logs (tag
    // "Agent") "Launch path found, launching" or "Launch path not found, done".
    void launchDesktopApplication();

    enum class LaunchOutcome { Opened, NotFound, Failed };
    // launchDesktopApplication, telling how it went. After "Launch path found,
    // launching" it logs why the start failed, when it did, and when no user
    // service manager could take the application, that this process started
    // it itself (it then ends with this process's service).
    LaunchOutcome openDesktopApplication();

    // A file URL of the desktop application's bundle: the "LastLaunchPath"
    // preference of the desktop application, else the installed bundle with
    // its identifier; none when neither is known.
    std::optional<std::string> findLaunchUrl();

    // The retirement step at start-up; true when the agent is to end.
    bool checkRetirement();

    // Start hook of the service start-up: the agent registers no USB device
    // notification, so this does nothing.
    void startDeviceWatch();
};

// The device launcher of the process, statically constructed before start-up
// runs; the retirement step is one of its operations.
DeviceLauncher& deviceLauncher();

} // namespace agent

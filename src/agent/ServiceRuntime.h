#pragma once

#include <memory>
#include <string>

#include "agent/DeviceFilterHandler.h"
#include "agent/DeviceListFetch.h"

namespace base {
class AgentLogReceiver;
class CertificateVerifyMac;
class LauncherMac;
} // namespace base

namespace sys {
class UsbFolderWatch;
class UsbMonitor;
} // namespace sys

class AgentOSXHttpHandler;

namespace agent {

class DeviceLauncher;
class ServiceStatus;

// Where the service hears of attached USB devices.
enum class UsbArrivals {
    // Nowhere: the agent registers no device notification.
    None,
    // The system's device events (udev, else the kernel's uevents).
    System,
    // A folder standing in for the registry: each device folder that appears
    // in it counts as attached (see sys::UsbFolderWatch).
    SimulatedFolder,
};

// What a service runtime runs with. The defaults are the agent's.
struct ServiceOptions {
    UsbArrivals usbArrivals = UsbArrivals::None;
    // System: the folder the kernel's device paths are relative to.
    std::string sysfsRoot = "/sys";
    // SimulatedFolder: the folder watched.
    std::string simulatedUsbFolder;
    // The update loop's waits and download step (empty: the request layer's).
    UpdaterTiming updaterTiming;
    ListDownloadFunction listDownload;
    // Prints the log file's path on standard output once start-up is done.
    bool printLogPath = false;
    // The name that starts the runtime's own messages on standard error.
    std::string programName = "Orbela Tandem Agent";
    // When not negative, quits as a terminate request would after this many
    // seconds.
    double stopAfterSeconds = -1;
};

// The service mode's one owner: it creates the process-wide services in
// start-up order, registers them, starts every thread of the service and,
// at a terminate request, stops and joins those threads and releases the
// services. The members are declared in teardown order: the update loop
// first (its exit messages still reach the log), then the USB arrivals (so
// that no arrival reaches what is released after them), the launchers, the
// network services, and the log last.
class ServiceRuntime {
public:
    explicit ServiceRuntime(ServiceOptions options = ServiceOptions());
    // Calls stop().
    ~ServiceRuntime();
    ServiceRuntime(const ServiceRuntime&) = delete;
    ServiceRuntime& operator=(const ServiceRuntime&) = delete;

    // Runs the application loop on the calling thread with start() at launch
    // and stop() at a terminate request, which then ends the process with
    // status 0. Returns only when the loop cannot be set up (status 1).
    int run();

    // The service start-up, on the main thread; a second call does nothing.
    // Throws std::system_error ("thread constructor failed") when the updater
    // thread cannot be started; what was created before stays registered.
    // Once done, tells a service manager that waits for it (Type=notify) that
    // the service is ready, with its first status line. When the process's
    // device-list updater exists already (made by an earlier caller with
    // waits of its own), says so on standard error and leaves it alone.
    void start();
    // Tears the service down in member order, joining every thread it
    // started. Any later call does nothing.
    void stop();

    // The path of the log file start-up opened ("" before).
    const std::string& logPath() const { return m_logPath; }
    // Whether USB arrivals are being watched.
    bool watchesUsb() const;

private:
    void startUsbArrivals();

    ServiceOptions m_options;
    bool m_started = false;
    bool m_stopped = false;
    std::string m_logPath;

    // Teardown order, top to bottom.
    DeviceFilterHandler* m_updater = nullptr;
    std::unique_ptr<sys::UsbMonitor> m_usbMonitor;
    std::unique_ptr<sys::UsbFolderWatch> m_usbFolderWatch;
    std::shared_ptr<DeviceLauncher> m_deviceLauncher;
    std::shared_ptr<base::LauncherMac> m_launcher;
    std::shared_ptr<base::CertificateVerifyMac> m_verifier;
    std::shared_ptr<AgentOSXHttpHandler> m_httpHandler;
    // What the service manager shows as the service's status.
    std::shared_ptr<ServiceStatus> m_status;
    std::shared_ptr<base::AgentLogReceiver> m_logReceiver;
};

} // namespace agent

#include "agent/ServiceRuntime.h"

#include <cstdio>

#include "agent/AgentOSXHttpHandler.h"
#include "agent/DeviceLauncher.h"
#include "agent/ServiceStatus.h"
#include "agent/UsbDeviceWatch.h"
#include "base/AgentLog.h"
#include "base/CertificateVerifyMac.h"
#include "base/HttpRequest.h"
#include "base/LauncherMac.h"
#include "sys/Application.h"
#include "sys/ServiceNotify.h"
#include "sys/UrlConnection.h"
#include "sys/UsbFolderWatch.h"
#include "sys/UsbMonitor.h"

namespace agent {
namespace {

// The application loop's view of a runtime.
class RuntimeDelegate : public sys::ApplicationDelegate {
public:
    explicit RuntimeDelegate(ServiceRuntime& runtime, const ServiceOptions& options)
        : m_runtime(runtime), m_options(options) {}

    void applicationDidFinishLaunching() override {
        m_runtime.start();
        if (m_options.printLogPath) {
            std::printf("%s\n", m_runtime.logPath().c_str());
            std::fflush(stdout);
        }
        if (m_options.stopAfterSeconds < 0)
            return;
        if (sys::Status set = sys::terminateAfter(m_options.stopAfterSeconds); !set.ok())
            std::fprintf(stderr, "%s: no stop after %g seconds: %s\n",
                         m_options.programName.c_str(), m_options.stopAfterSeconds,
                         set.message().c_str());
    }
    void applicationWillTerminate() override { m_runtime.stop(); }

private:
    ServiceRuntime& m_runtime;
    const ServiceOptions& m_options;
};

} // namespace

ServiceRuntime::ServiceRuntime(ServiceOptions options) : m_options(std::move(options)) {}

ServiceRuntime::~ServiceRuntime() {
    stop();
}

int ServiceRuntime::run() {
    RuntimeDelegate delegate(*this, m_options);
    return sys::applicationMain(0, nullptr, delegate);
}

void ServiceRuntime::start() {
    if (m_started)
        return;
    m_started = true;

    // The TLS and transfer libraries are set up here, on the main thread
    // before any other thread exists: their global set-up is not thread safe.
    sys::initializeUrlLoading();

    // The log file and its receiver, registered before anything else is
    // created so that the constructors below can log.
    std::shared_ptr<base::Log> log = base::createLog();
    m_logPath = log ? log->path() : std::string();
    m_logReceiver = std::make_shared<base::AgentLogReceiver>(log);
    base::setGlobalLogReceiver(m_logReceiver);

    // The HTTP handler (with the platform services and the download cache).
    m_httpHandler = std::make_shared<AgentOSXHttpHandler>();
    base::registerHttpHandler(m_httpHandler);

    // The pinning verifier.
    m_verifier = std::make_shared<base::CertificateVerifyMac>();
    base::registerVerifier(m_verifier);

    // The device watch hook of the process's device launcher.
    m_deviceLauncher = deviceLauncher().shared_from_this();
    m_deviceLauncher->startDeviceWatch();

    // The updater launcher; the agent no longer blocks termination.
    m_launcher = std::make_shared<base::LauncherMac>();
    m_launcher->clearBlockTermination();

    // The status line, registered before the updater reads its lists.
    m_status = std::make_shared<ServiceStatus>(&sys::notifyServiceStatus, &sys::localTimeText);
    registerServiceStatus(m_status);

    // The device-list updater and its thread.
    sys::Result<DeviceFilterHandler*> updater =
        DeviceFilterHandler::makeInstance(m_options.updaterTiming, m_options.listDownload);
    if (updater.ok())
        m_updater = *updater;
    else
        std::fprintf(stderr, "%s: no device-list updater of its own: %s\n",
                     m_options.programName.c_str(), updater.status().message().c_str());

    startUsbArrivals();
    sys::notifyServiceReady(m_status->text());
}

void ServiceRuntime::startUsbArrivals() {
    // The launcher outlives both watches (it is released after them).
    auto arrived = [launcher = m_deviceLauncher.get()](sys::UsbDeviceIterator& devices) {
        onUsbDevicesMatched(launcher, &devices);
    };
    sys::Status started;
    switch (m_options.usbArrivals) {
    case UsbArrivals::None:
        return;
    case UsbArrivals::System:
        m_usbMonitor = std::make_unique<sys::UsbMonitor>(m_options.sysfsRoot, arrived);
        if (started = m_usbMonitor->start(); !started.ok())
            m_usbMonitor.reset();
        break;
    case UsbArrivals::SimulatedFolder:
        m_usbFolderWatch =
            std::make_unique<sys::UsbFolderWatch>(m_options.simulatedUsbFolder, arrived);
        if (started = m_usbFolderWatch->start(); !started.ok())
            m_usbFolderWatch.reset();
        break;
    }
    if (!watchesUsb())
        std::fprintf(stderr, "%s: no USB device arrivals: %s\n", m_options.programName.c_str(),
                     started.message().c_str());
}

bool ServiceRuntime::watchesUsb() const {
    return m_usbMonitor || m_usbFolderWatch;
}

void ServiceRuntime::stop() {
    if (!m_started || m_stopped)
        return;
    m_stopped = true;
    sys::notifyServiceStopping();
    // The update loop ends first, while the log is open for its exit
    // messages. The instance itself stays (it is the process's singleton),
    // so an arrival still being handled reads its lists safely.
    if (m_updater)
        m_updater->shutDown();
    // Joins the arrival threads: nothing after this calls the launcher.
    m_usbMonitor.reset();
    m_usbFolderWatch.reset();
    m_deviceLauncher.reset();
    m_launcher.reset();
    m_verifier.reset();
    m_httpHandler.reset();
    m_status.reset();
    // Releasing the receiver drops the last reference to the log and closes
    // the file.
    m_logReceiver.reset();
}

} // namespace agent

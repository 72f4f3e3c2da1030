#include "agent/ServiceStartup.h"

#include <memory>

#include "agent/AgentOSXHttpHandler.h"
#include "agent/DeviceFilterHandler.h"
#include "agent/DeviceLauncher.h"
#include "base/AgentLog.h"
#include "base/CertificateVerifyMac.h"
#include "base/HttpRequest.h"
#include "base/LauncherMac.h"
#include "sys/UrlConnection.h"

namespace agent {
namespace {

// The owners of the process-wide services. They are destroyed at process
// exit in the reverse of this order: the log receiver first (which closes
// the log file), then the verifier, the HTTP handler and last the updater
// launcher. The device launcher is not among them: it is owned in
// DeviceLauncher.cpp. The device-list updater singleton is created during
// start-up, after all of these, and so is destroyed (its thread joined)
// before any of them, while the log is still open.
std::shared_ptr<base::LauncherMac> g_launcherOwner;
std::shared_ptr<AgentOSXHttpHandler> g_httpHandlerOwner;
std::shared_ptr<base::CertificateVerifyMac> g_verifierOwner;
std::shared_ptr<base::AgentLogReceiver> g_logReceiverOwner;

std::string g_logPath;
bool g_started = false;

} // namespace

void runServiceStartup() {
    if (g_started)
        return;
    g_started = true;

    // The TLS and transfer libraries are set up here, on the main thread
    // before any other thread exists (their global set-up is not thread
    // safe). It also orders their exit-time clean-up after the device-list
    // updater's destructor, which is registered later (step 10) and so runs
    // first: a cycle still running at exit finishes with the libraries intact.
    sys::initializeUrlLoading();

    // 3-4: the log file and its receiver, registered before anything else
    // is created so that the constructors below can log.
    std::shared_ptr<base::Log> log = base::createLog();
    g_logPath = log ? log->path() : std::string();
    g_logReceiverOwner = std::make_shared<base::AgentLogReceiver>(log);
    base::setGlobalLogReceiver(g_logReceiverOwner);

    // 5: the HTTP handler (with the platform services and the download cache).
    g_httpHandlerOwner = std::make_shared<AgentOSXHttpHandler>();
    base::registerHttpHandler(g_httpHandlerOwner);

    // 6: the pinning verifier.
    g_verifierOwner = std::make_shared<base::CertificateVerifyMac>();
    base::registerVerifier(g_verifierOwner);

    // 7: the device watch hook.
    deviceLauncher().startDeviceWatch();

    // 8-9: the updater launcher; the agent no longer blocks termination.
    g_launcherOwner = std::make_shared<base::LauncherMac>();
    g_launcherOwner->clearBlockTermination();

    // 10: the device-list updater and its thread.
    DeviceFilterHandler::instance();
}

std::string serviceLogPath() {
    return g_logPath;
}

} // namespace agent

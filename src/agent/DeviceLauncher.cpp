#include "agent/DeviceLauncher.h"

#include "base/Logging.h"
#include "base/SiblingApps.h"
#include "sys/FileUrl.h"
#include "sys/Preferences.h"
#include "sys/Workspace.h"

using data::Var;

namespace agent {
namespace {

constexpr char kTag[] = "Agent";

// The device launcher of the process, constructed before start-up runs. It
// lives beside the retirement step rather than in the service runtime, so
// that the login-time start links none of the services; the runtime shares
// it while it runs.
std::shared_ptr<DeviceLauncher> g_deviceLauncher = std::make_shared<DeviceLauncher>();

} // namespace

DeviceLauncher& deviceLauncher() {
    return *g_deviceLauncher;
}

DeviceLauncher::~DeviceLauncher() = default;

std::optional<std::string> DeviceLauncher::findLaunchUrl() {
    Var value = sys::copyPreferenceValue(base::siblings::kDesktopPreferencesDomain,
                                         base::siblings::kLastLaunchPathKey);
    std::string path;
    if (value.isString())
        path = value.string();
    if (path.empty()) {
        base::logMessage(kTag, "Launch path not found, searching for default install");
        path = sys::pathForBundleIdentifier(base::siblings::kDesktopBundleId);
    }
    if (path.empty())
        return std::nullopt;
    std::string url = sys::fileUrlFromPath(path);
    if (url.empty())
        return std::nullopt;
    return url;
}

void DeviceLauncher::launchDesktopApplication() {
    std::optional<std::string> url = findLaunchUrl();
    if (url) {
        // As with opening a bundle in the desktop's workspace: a running
        // instance is not started twice; a failure to open goes unreported.
        sys::openApplication(sys::pathFromFileUrl(*url), {}, false).ignore();
        base::logMessage(kTag, "Launch path found, launching");
    } else {
        base::logMessage(kTag, "Launch path not found, done");
    }
}

void DeviceLauncher::startDeviceWatch() {}

} // namespace agent

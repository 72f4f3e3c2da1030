/*
 * Finds the desktop application and starts it. findLaunchUrl tries the desktop application's
 * last-launch-path preference, then the path found for its bundle identifier, and turns the chosen
 * path into a file URL. openDesktopApplication turns that URL back into a path, starts the
 * application and reports the result as a LaunchOutcome; launchDesktopApplication discards that
 * result.
 */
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

} // namespace

std::optional<std::string> DeviceLauncher::findLaunchUrl() {
    Var value = sys::copyPreferenceValue(base::siblings::kDesktopPreferencesDomain,
                                         base::siblings::kLastLaunchPathKey);
    std::string path;
    // A preference that is missing or not a string leaves `path` empty, so the bundle-identifier
    // search below runs.
    if (value.isString())
        path = value.string();
    if (path.empty()) {
        base::logMessage(kTag, "Launch path not found, searching for default install");
        path = sys::pathForBundleIdentifier(base::siblings::kDesktopBundleId);
    }
    if (path.empty())
        return std::nullopt;
    std::string url = sys::fileUrlFromPath(path);
    // A path that cannot be turned into a URL counts as not found, like no path at all.
    if (url.empty())
        return std::nullopt;
    return url;
}

void DeviceLauncher::launchDesktopApplication() {
    (void)openDesktopApplication();
}

DeviceLauncher::LaunchOutcome DeviceLauncher::openDesktopApplication() {
    std::optional<std::string> url = findLaunchUrl();
    if (!url) {
        base::logMessage(kTag, "Launch path not found, done");
        return LaunchOutcome::NotFound;
    }
    // As with opening a bundle in the desktop's workspace: a running instance
    // is not started twice.
    std::string path = sys::pathFromFileUrl(*url);
    sys::Result<sys::ApplicationStart> started = sys::startApplication(path, {}, false);
    // This is logged before the start's result is checked, so a failed start logs both this line
    // and the failure.
    base::logMessage(kTag, "Launch path found, launching");
    if (!started.ok()) {
        base::logMessage(kTag, "Failed to launch ", path, ": ", started.status().message());
        return LaunchOutcome::Failed;
    }
    // A non-empty reason means no user service manager took the application, so it ends when this
    // service ends.
    if (!started->startedWithoutManagerBecause.empty())
        base::logMessage(kTag, "No user service manager took the application (",
                         started->startedWithoutManagerBecause,
                         "): started by this service, it stops when the service stops");
    return LaunchOutcome::Opened;
}

void DeviceLauncher::startDeviceWatch() {}

} // namespace agent

#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "sys/Bundle.h" // bundleIdentifier, bundleExecutable, bundleInfo
#include "sys/Status.h"

namespace sys {

// The path of an installed bundle with this identifier, looked up in
// the platform context's applicationSearchFolders, then ~/Applications and
// /Applications; "" when none is found.
std::string pathForBundleIdentifier(const std::string& bundleId);

struct RunningApplication {
    pid_t pid = 0;
    std::string bundlePath;
    std::string bundleId;
};
// Processes whose executable lies in a bundle, identified by its Info.plist.
// A script started from Contents/MacOS is found through its interpreter's
// arguments. Only the user's own processes are visible, and only bundles below
// the platform context's runningApplicationRoots when it names any.
std::vector<RunningApplication> runningApplications(const std::string& bundleId);
// Sends SIGTERM to every running application with this identifier; does not wait.
void terminateApplications(const std::string& bundleId);

// How startApplication opened an application.
struct ApplicationStart {
    // The application's process; 0 when it ended before it could be asked.
    pid_t pid = 0;
    // The user manager's unit it runs in; "" when it was already running or
    // when this process started it itself.
    std::string unitName;
    // An instance was running already, and nothing was started.
    bool wasRunning = false;
    // When this process started it itself: why the user's service manager
    // did not (no manager could be reached). The application then lives in
    // the caller's control group and may end with the caller's service.
    std::string startedWithoutManagerBecause;
};

// Opens an application bundle as a desktop's launcher does: when an instance
// of the bundle already runs and `allowSecondInstance` is false, nothing is
// started. Otherwise its executable (no shell) is started with the arguments
// as a transient service of the user's service manager (see
// sys/UserServiceManager.h), named after the bundle's identifier and the
// platform context's launcher name, so that it lives in a control group of its
// own, inherits nothing of the caller and outlives it. Where no user manager
// can be reached, it is started detached from this process instead (a new
// session, standard streams on /dev/null). Fails when the bundle has no
// executable or the start fails; a manager that answers and fails the start is
// not bypassed.
Result<ApplicationStart> startApplication(const std::string& bundlePath,
                                          const std::vector<std::string>& arguments,
                                          bool allowSecondInstance);

// startApplication, giving only the application's pid.
Result<pid_t> openApplication(const std::string& bundlePath,
                              const std::vector<std::string>& arguments, bool allowSecondInstance);

// Opens a URL with xdg-open (the URL is one argument, no shell). Refuses
// (EINVAL) what the opener would read as an option.
Status openUrl(const std::string& url);

} // namespace sys

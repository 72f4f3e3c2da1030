#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "sys/Status.h"

namespace sys {

// Application bundles are folders NAME.app/Contents/{Info.plist, MacOS/,
// Resources/, Frameworks/}; the executable is Contents/MacOS/<CFBundleExecutable>.

// The CFBundleIdentifier of a bundle's Info.plist, "" when unreadable.
std::string bundleIdentifier(const std::string& bundlePath);
// The bundle's executable path, "" when the bundle has none.
std::string bundleExecutable(const std::string& bundlePath);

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

// Opens an application bundle: starts its executable detached (new session,
// no shell) with the arguments; when an instance of that bundle already runs
// and `allowSecondInstance` is false, nothing is started and its pid is
// returned. Gives the pid, or the failure.
Result<pid_t> openApplication(const std::string& bundlePath,
                              const std::vector<std::string>& arguments, bool allowSecondInstance);

// Opens a URL with xdg-open (the URL is one argument, no shell).
bool openUrl(const std::string& url);

} // namespace sys

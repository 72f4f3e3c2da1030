#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

#include "sys/Status.h"

namespace sys {

// The user's own service manager (systemd --user), reached over its private
// socket $XDG_RUNTIME_DIR/systemd/private, else over the session bus. Both are
// found from the environment at each call, as systemctl --user finds them.

// A program to run as a transient service of the user's manager.
struct TransientService {
    // The unit's name, ending in ".service" (see applicationUnitName).
    std::string unitName;
    std::string description;
    // An absolute path; started with `arguments` after argv[0].
    std::string executable;
    std::vector<std::string> arguments;
};

// A transient service the manager has started.
struct StartedService {
    std::string unitName;
    // Its main process; 0 when it had already ended when asked.
    pid_t mainPid = 0;
};

// Set on the failure of startTransientService when no user manager could be
// reached at all (the caller may then start the program itself); any other
// failure means a manager answered and refused or failed the start.
inline constexpr int kNoUserManager = EHOSTDOWN;

// Starts the program as a transient service of the user's manager, in
// app.slice, and waits until the manager has executed it (Type=exec), at most
// `limit`. The service lives in a control group of its own and inherits
// nothing of the calling process: its environment is the manager's. It stays
// active until every process in it has ended (ExitType=cgroup), so a launcher
// that forks and exits keeps its children; once inactive it is unloaded, failed
// or not.
Result<StartedService> startTransientService(const TransientService& service,
                                             std::chrono::milliseconds limit);

// The name systemd's conventions give an application launched on the user's
// behalf: "app-LAUNCHER-ID@RANDOM.service", with ID (and LAUNCHER) escaped
// for a unit name ("-" becomes "\x2d") and RANDOM sixteen hexadecimal digits
// from the system's random source. An empty `applicationId` is refused ("").
std::string applicationUnitName(const std::string& launcher, const std::string& applicationId);

// Escapes text for use inside one dash-separated part of a unit name: every
// byte but ASCII letters, digits, ":", "_" and a "." that does not lead
// becomes "\xNN".
std::string escapeUnitNamePart(const std::string& text);

} // namespace sys

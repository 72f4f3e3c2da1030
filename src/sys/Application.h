#pragma once

#include <functional>

#include "sys/Status.h"

namespace sys {

// The object the application loop reports its life to (the application
// delegate). Both calls run on the main thread.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    // Called once, before the main-thread task queue runs.
    virtual void applicationDidFinishLaunching() = 0;
    // Called once when a terminate request is served, right before exit(0).
    virtual void applicationWillTerminate() {}
};

// Runs the application on the calling thread, which becomes the main thread:
// installs the handlers of SIGTERM, SIGINT and SIGHUP, calls
// applicationDidFinishLaunching(), then serves the main-thread task queue
// until a terminate request arrives. A terminate request (a signal, or
// requestTerminate()) calls applicationWillTerminate() and then exit(0), so
// the static destructors run on the main thread. Never returns while the
// loop runs; returns 1 only when the loop cannot be set up.
int applicationMain(int argc, char** argv, ApplicationDelegate& delegate);

// Queues a task for the main thread (any thread may call it). Tasks run in
// the order they were posted; tasks posted before applicationMain() wait
// for the loop.
void postToMainThread(std::function<void()> task);

// Asks the loop to quit as a terminate signal would; any thread may call it.
// Both also mark termination as requested (sys/Termination.h), which ends
// the lock waits and delays that observe it.
void requestTerminate();

// The longest delay terminateAfter takes: about 31 years, far within what
// the monotonic clock counts.
inline constexpr double kMaxTerminateAfterSeconds = 1e9;

// Quits the loop as a terminate request would once this many seconds have
// passed since the call (measured on the monotonic clock); a negative value
// cancels. A delay that is not a number or longer than
// kMaxTerminateAfterSeconds is refused (EINVAL), and nothing changes. Call it
// from the main thread (e.g. inside applicationDidFinishLaunching).
Status terminateAfter(double seconds);

// True on the thread that runs applicationMain().
bool isMainThread();

} // namespace sys

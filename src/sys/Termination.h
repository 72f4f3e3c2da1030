#pragma once

#include <chrono>

namespace sys {

// The process-wide "termination requested" state. The application loop sets
// it when a terminate signal arrives or requestTerminate() is called; from
// then on every wait that observes it (lock waits, the service's delays)
// ends at once. It is never cleared: the process is on its way out.

// Marks termination as requested. Safe to call from a signal handler.
void markTerminationRequested() noexcept;

bool terminationRequested() noexcept;

// Waits until termination is requested or `wait` has passed; true when it
// was requested. Any thread may wait, any number at a time.
bool waitForTerminationRequest(std::chrono::milliseconds wait);

} // namespace sys

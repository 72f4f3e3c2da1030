#pragma once

#include <string>

#include "sys/ScopedFD.h"
#include "sys/Status.h"

namespace sys {

// Takes a systemd-logind inhibitor lock on idle ("idle", mode "block") over
// the system bus (or the platform context's inhibitorPeerAddress), with `who`
// and `reason` shown to the user. Returns the lock's descriptor (closing it
// releases the lock); fails when there is no bus or logind refuses.
Result<ScopedFD> takeIdleInhibitor(const std::string& who, const std::string& reason);

} // namespace sys

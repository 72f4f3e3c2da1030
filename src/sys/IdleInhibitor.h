#pragma once

#include <string>

namespace sys {

// Takes a systemd-logind inhibitor lock on idle ("idle", mode "block") over
// the system bus (or the platform context's inhibitorPeerAddress), with `who`
// and `reason` shown to the user. Returns the
// lock's descriptor (closing it releases the lock), or -1 when there is no
// bus or logind refuses.
int takeIdleInhibitor(const std::string& who, const std::string& reason);
void releaseIdleInhibitor(int descriptor);

} // namespace sys

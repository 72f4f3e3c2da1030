#pragma once

#include <string>

namespace sys {

// Takes a systemd-logind inhibitor lock on idle ("idle", mode "block") over
// the system bus, with `who` and `reason` shown to the user. Returns the
// lock's descriptor (closing it releases the lock), or -1 when there is no
// bus or logind refuses.
int takeIdleInhibitor(const std::string& who, const std::string& reason);
void releaseIdleInhibitor(int descriptor);

// Tests: talk to a peer at this D-Bus address ("unix:path=...") directly,
// without a bus daemon, instead of the system bus; "" restores the system bus.
void setInhibitorPeerAddress(const std::string& address);

} // namespace sys

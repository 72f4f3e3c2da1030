#pragma once

#include <chrono>
#include <string>

namespace sys {

// Messages to the service manager that started this process (sd_notify; the
// socket it names in $NOTIFY_SOCKET). Outside a Type=notify service there is
// nobody to tell, and these do nothing.

// Start-up is done; `status` is the first status line.
void notifyServiceReady(const std::string& status);
// The one-line status that `systemctl status` shows.
void notifyServiceStatus(const std::string& status);
// This process is stopping (before its threads are joined).
void notifyServiceStopping();

// "YYYY-MM-DD HH:MM:SS" in the local time zone, for text a person reads.
std::string localTimeText(std::chrono::system_clock::time_point time);

} // namespace sys

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "agent/DeviceLauncher.h"
#include "agent/DeviceListFetch.h"
#include "sys/Clock.h"

namespace agent {

// The service's one-line status, as its service manager shows it: each list's
// revision and source, whether the server confirmed it, the times of the last
// and of the next check, and the last phone that opened the application. Every
// change is handed to `publish` (the service manager's status line).
class ServiceStatus {
public:
    // The clock of the times below; they are read from sys::clock().wallNow().
    using Clock = sys::WallTime::clock;
    // Writes a time for the status line; tests give a fixed one.
    using TimeText = std::function<std::string(Clock::time_point)>;

    ServiceStatus(std::function<void(const std::string&)> publish, TimeText timeText);

    // The lists read from this machine's copies at start, before any check.
    void listsRead(const ListState& supported, const ListState& unsupported,
                   Clock::time_point firstCheck);
    // A check of both lists ended.
    void listsChecked(const ListState& supported, const ListState& unsupported,
                      Clock::time_point checked, Clock::time_point next);
    using Launch = DeviceLauncher::LaunchOutcome;
    // A supported phone was attached and the application opened (or not).
    void phoneAttached(uint32_t vendor, uint32_t product, Launch launch, Clock::time_point when);

    std::string text() const;

private:
    std::string textLocked() const;
    void publish();

    std::function<void(const std::string&)> m_publish;
    TimeText m_timeText;
    mutable std::mutex m_mutex;
    ListState m_supported;
    ListState m_unsupported;
    bool m_checked = false;
    Clock::time_point m_lastCheck;
    Clock::time_point m_nextCheck;
    bool m_phoneSeen = false;
    uint32_t m_vendor = 0;
    uint32_t m_product = 0;
    Launch m_launch = Launch::Opened;
    Clock::time_point m_phoneTime;
};

// The service's status object, registered as a weak reference (as the log
// receiver is); the report functions below reach it, and do nothing while
// none is registered.
void registerServiceStatus(const std::shared_ptr<ServiceStatus>& status);
void reportListsRead(const ListState& supported, const ListState& unsupported,
                     ServiceStatus::Clock::time_point firstCheck);
void reportListsChecked(const ListState& supported, const ListState& unsupported,
                        ServiceStatus::Clock::time_point checked,
                        ServiceStatus::Clock::time_point next);
void reportPhoneAttached(uint32_t vendor, uint32_t product, ServiceStatus::Launch launch);

} // namespace agent

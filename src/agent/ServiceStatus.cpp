/*
 * Keeps the service's one-line status. Each recorder method first stores list states, check times
 * or the last phone under the object's mutex. It then rebuilds the whole line and hands it to the
 * publish callback. A process-wide weak reference, set by registerServiceStatus, lets the report
 * functions reach the object from any thread. They lock it into a shared_ptr for the length of one
 * call, and do nothing when none is registered or its owner has released it.
 */
#include "agent/ServiceStatus.h"

#include <cstdio>

namespace agent {
namespace {

std::mutex g_statusMutex;
// Weak, so registering does not keep the status alive: once its owner drops it, lock() yields null
// and reports are skipped.
std::weak_ptr<ServiceStatus> g_status;

std::shared_ptr<ServiceStatus> currentStatus() {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    return g_status.lock();
}

// Revision "12" from the server gives "supported 12 (server)" before any check and "supported 12
// (server, confirmed)" after one. An empty revision shows as "?", a None source as "supported
// none", and any source other than Server or Cache reads as bundle.
std::string listText(const char* name, const ListState& list, bool checked) {
    std::string text = std::string(name) + " ";
    if (list.source == ListSource::None)
        return text + "none";
    text += list.revision.empty() ? "?" : list.revision;
    switch (list.source) {
    case ListSource::Server:
        text += " (server";
        break;
    case ListSource::Cache:
        text += " (cache";
        break;
    default:
        text += " (bundle";
        break;
    }
    if (checked)
        text += list.confirmed ? ", confirmed" : ", not confirmed";
    return text + ")";
}

} // namespace

ServiceStatus::ServiceStatus(std::function<void(const std::string&)> publish, TimeText timeText)
    : m_publish(std::move(publish)), m_timeText(std::move(timeText)) {}

void ServiceStatus::listsRead(const ListState& supported, const ListState& unsupported,
                              Clock::time_point firstCheck) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_supported = supported;
        m_unsupported = unsupported;
        m_nextCheck = firstCheck;
    }
    publish();
}

void ServiceStatus::listsChecked(const ListState& supported, const ListState& unsupported,
                                 Clock::time_point checked, Clock::time_point next) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_supported = supported;
        m_unsupported = unsupported;
        m_checked = true;
        m_lastCheck = checked;
        m_nextCheck = next;
    }
    publish();
}

void ServiceStatus::phoneAttached(uint32_t vendor, uint32_t product, Launch launch,
                                  Clock::time_point when) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_phoneSeen = true;
        m_vendor = vendor;
        m_product = product;
        m_launch = launch;
        m_phoneTime = when;
    }
    publish();
}

std::string ServiceStatus::text() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return textLocked();
}

// The caller must hold m_mutex. Until the first check, the line gives only the first check's time;
// after one, it gives the last and the next.
std::string ServiceStatus::textLocked() const {
    std::string text = "Lists: " + listText("supported", m_supported, m_checked) + ", " +
                       listText("unsupported", m_unsupported, m_checked) + ". ";
    if (m_checked)
        text += "Checked " + m_timeText(m_lastCheck) + ", next check " + m_timeText(m_nextCheck);
    else
        text += "First check " + m_timeText(m_nextCheck);
    text += ". ";
    if (!m_phoneSeen)
        return text + "No phone attached yet.";
    char ids[16];
    // Only the low 16 bits of each id are printed, as four hex digits. For example, vendor 0x1234
    // and product 0xabcd give "1234:abcd", which with its terminator fits in the 16 bytes.
    std::snprintf(ids, sizeof ids, "%04x:%04x", m_vendor & 0xffff, m_product & 0xffff);
    text += std::string("Last phone ") + ids;
    switch (m_launch) {
    case Launch::Opened:
        return text + " opened the application at " + m_timeText(m_phoneTime) + ".";
    case Launch::NotFound:
        return text + " at " + m_timeText(m_phoneTime) + ": no application to open.";
    case Launch::Failed:
        break;
    }
    // Failed leaves the switch and ends here, as would any value outside the three cases.
    return text + " at " + m_timeText(m_phoneTime) + ": the application failed to start.";
}

void ServiceStatus::publish() {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The text is built under the lock, but the callback runs after the lock is released. A
        // callback that calls text(), which takes the same non-recursive mutex, therefore does not
        // deadlock.
        text = textLocked();
    }
    if (m_publish)
        m_publish(text);
}

void registerServiceStatus(const std::shared_ptr<ServiceStatus>& status) {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_status = status;
}

void reportListsRead(const ListState& supported, const ListState& unsupported,
                     ServiceStatus::Clock::time_point firstCheck) {
    if (auto status = currentStatus())
        status->listsRead(supported, unsupported, firstCheck);
}

void reportListsChecked(const ListState& supported, const ListState& unsupported,
                        ServiceStatus::Clock::time_point checked,
                        ServiceStatus::Clock::time_point next) {
    if (auto status = currentStatus())
        status->listsChecked(supported, unsupported, checked, next);
}

void reportPhoneAttached(uint32_t vendor, uint32_t product, ServiceStatus::Launch launch) {
    if (auto status = currentStatus())
        status->phoneAttached(vendor, product, launch, sys::clock().wallNow());
}

} // namespace agent

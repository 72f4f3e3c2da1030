/*
 * Keeps one process-wide log receiver and one analytics receiver, each held weakly behind its own
 * mutex. The setters replace them. logMessage and reportAnalyticsEvent copy a strong reference
 * under the lock and call the receiver after it is released. Each reported event is also logged as
 * one summary line.
 */
#include "base/Logging.h"

#include <mutex>

namespace base {
namespace {

struct LogRegistry {
    std::mutex mutex;
    std::weak_ptr<GlobalLogReceiver> receiver;
};

struct AnalyticsRegistry {
    std::mutex mutex;
    std::weak_ptr<AnalyticsReceiver> receiver;
};

// Never destroyed, so that logging from static destructors stays safe.
LogRegistry& logRegistry() {
    static LogRegistry* const registry = new LogRegistry();
    return *registry;
}

AnalyticsRegistry& analyticsRegistry() {
    static AnalyticsRegistry* const registry = new AnalyticsRegistry();
    return *registry;
}

} // namespace

void setGlobalLogReceiver(const std::shared_ptr<GlobalLogReceiver>& receiver) {
    LogRegistry& registry = logRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.receiver = receiver;
}

void logMessage(const std::string& tag, const std::string& text) {
    std::shared_ptr<GlobalLogReceiver> receiver;
    {
        LogRegistry& registry = logRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        // The reference is empty once the receiver has been destroyed, and the line is then
        // dropped. The call is made outside the lock, so a receiver that logs again does not
        // deadlock on the mutex.
        receiver = registry.receiver.lock();
    }
    if (receiver)
        receiver->log(tag, text);
}

void setAnalyticsReceiver(const std::shared_ptr<AnalyticsReceiver>& receiver) {
    AnalyticsRegistry& registry = analyticsRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.receiver = receiver;
}

void reportAnalyticsEvent(const AnalyticsEvent& event) {
    std::shared_ptr<AnalyticsReceiver> receiver;
    {
        AnalyticsRegistry& registry = analyticsRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        receiver = registry.receiver.lock();
    }
    if (!receiver)
        return;
    receiver->receive(event);
    // Category "ui", action "open", label "" and value 3 with hasValue give "event = ui / open /
    // 3". The label defaults to "undefined", so it shows unless it is cleared.
    std::string summary = "event = " + event.category + " / " + event.action;
    if (!event.label.empty())
        summary += " / " + event.label;
    if (event.hasValue)
        summary += " / " + std::to_string(event.value);
    logMessage("analytics", summary);
}

} // namespace base

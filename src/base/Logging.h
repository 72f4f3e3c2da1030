#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>

namespace base {

// Receives every line logged through logMessage. Owned through shared
// pointers of the implementing type; the registry holds a weak reference.
class GlobalLogReceiver {
public:
    // One line: the tag names the component, the text is the message.
    virtual void log(const std::string& tag, const std::string& text) = 0;

protected:
    ~GlobalLogReceiver() = default;
};

// Replaces the process-wide receiver (weak reference, under its own mutex).
void setGlobalLogReceiver(const std::shared_ptr<GlobalLogReceiver>& receiver);

// Forwards one line to the registered receiver; dropped when there is none.
void logMessage(const std::string& tag, const std::string& text);

// Variadic form: the parts are written one after another into a text stream
// with default formatting and the result is logged as one line.
template <typename First, typename... Rest>
requires(sizeof...(Rest) > 0 || !std::is_convertible_v<const First&, std::string>) void logMessage(
    const std::string& tag, const First& first, const Rest&... rest) {
    std::ostringstream text;
    text << first;
    if constexpr (sizeof...(Rest) > 0)
        (text << ... << rest);
    logMessage(tag, text.str());
}

// One usage event for the analytics service.
struct AnalyticsEvent {
    std::string category = "undefined";               // what area of the product
    std::string action = "undefined";                 // what happened
    std::string label = "undefined";                  // to what
    uint32_t value = 0;                               // a number that goes with it, when hasValue
    bool hasValue = false;                            // whether value is set
    std::map<uint32_t, std::string> customDimensions; // further texts by index
};

// Receives every analytics event reported. Owned through shared pointers of
// the implementing type; the registry holds a weak reference.
class AnalyticsReceiver {
public:
    // One event.
    virtual void receive(const AnalyticsEvent& event) = 0;

protected:
    ~AnalyticsReceiver() = default;
};

// Replaces the process-wide analytics receiver (weak reference, under its
// own mutex).
void setAnalyticsReceiver(const std::shared_ptr<AnalyticsReceiver>& receiver);

// Hands the event to the registered analytics receiver and logs its summary
// under the tag "analytics"; nothing happens when no receiver is registered.
void reportAnalyticsEvent(const AnalyticsEvent& event);

} // namespace base

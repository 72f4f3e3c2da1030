/*
 * Sends readiness, status and stopping messages to the service manager through sd_notify and
 * ignores its result, and formats local times for status text. Every status passes through oneLine
 * first, because the message is newline-separated assignments and a line break would end the
 * status early.
 */
#include "sys/ServiceNotify.h"

#include <ctime>
#include <systemd/sd-daemon.h>

namespace sys {
namespace {

// A status is one line of the manager's state: no line breaks inside.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

} // namespace

void notifyServiceReady(const std::string& status) {
    (void)sd_notify(0, ("READY=1\nSTATUS=" + oneLine(status)).c_str());
}

void notifyServiceStatus(const std::string& status) {
    (void)sd_notify(0, ("STATUS=" + oneLine(status)).c_str());
}

void notifyServiceStopping() {
    (void)sd_notify(0, "STOPPING=1");
}

std::string localTimeText(std::chrono::system_clock::time_point time) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm broken{};
    char text[32];
    // A failed local-time conversion and a buffer too small for the text both give "?".
    if (!::localtime_r(&seconds, &broken) ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &broken) == 0)
        return "?";
    return text;
}

} // namespace sys

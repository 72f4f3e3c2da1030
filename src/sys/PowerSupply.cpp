/*
 * Decides whether the computer runs on battery by walking the power-supply folders under the
 * platform context's root and reading small attribute files in each. Only a discharging system
 * battery, with no mains or USB supply online, counts as battery power. A missing root or an
 * unreadable attribute reads as empty.
 */
#include "sys/PowerSupply.h"

#include <fstream>

#include <boost/filesystem.hpp>

#include "sys/PlatformContext.h"

namespace sys {
namespace {

std::string powerSupplyRoot() {
    return platformContext()->powerSupplyRoot;
}

// A missing file yields ""; trailing newline, space and carriage return are stripped so that
// values such as "Discharging" compare exactly.
std::string readAttribute(const std::string& folder, const char* name) {
    std::ifstream in(folder + "/" + name);
    std::string value;
    std::getline(in, value);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ' || value.back() == '\r'))
        value.pop_back();
    return value;
}

} // namespace

bool isRunningOnBattery() {
    bool mainsOnline = false;
    bool batteryDischarging = false;
    boost::system::error_code error;
    // The walk stops at the first error, so an unreadable root leaves both flags false and the
    // result false.
    for (boost::filesystem::directory_iterator it(powerSupplyRoot(), error), end;
         !error && it != end; it.increment(error)) {
        std::string folder = it->path().string();
        std::string type = readAttribute(folder, "type");
        if (type == "Battery") {
            // Peripheral batteries (mice, keyboards) do not power the computer.
            if (readAttribute(folder, "scope") == "Device")
                continue;
            if (readAttribute(folder, "status") == "Discharging")
                batteryDischarging = true;
        } else if (type == "Mains" || type == "USB" || type.rfind("USB_", 0) == 0) {
            if (readAttribute(folder, "online") == "1")
                mainsOnline = true;
        }
    }
    return batteryDischarging && !mainsOnline;
}

} // namespace sys

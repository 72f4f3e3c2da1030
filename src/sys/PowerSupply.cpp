#include "sys/PowerSupply.h"

#include <fstream>
#include <mutex>

#include <boost/filesystem.hpp>

namespace sys {
namespace {

std::mutex g_rootMutex;
std::string g_root;

std::string powerSupplyRoot() {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    return g_root.empty() ? std::string("/sys/class/power_supply") : g_root;
}

std::string readAttribute(const std::string& folder, const char* name) {
    std::ifstream in(folder + "/" + name);
    std::string value;
    std::getline(in, value);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ' || value.back() == '\r'))
        value.pop_back();
    return value;
}

} // namespace

void setPowerSupplyRoot(const std::string& root) {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    g_root = root;
}

bool isRunningOnBattery() {
    bool mainsOnline = false;
    bool batteryDischarging = false;
    boost::system::error_code error;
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

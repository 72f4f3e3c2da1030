#pragma once

#include <string>

namespace sys {

// The folder that stands for /sys/class/power_supply; "" means the real one.
// For tests.
void setPowerSupplyRoot(const std::string& root);

// Whether the computer runs on battery: no mains adapter ("Mains", "USB" or
// "USB_*" supply) reports online = 1 while a battery reports "Discharging".
// Without any battery the computer is on mains power.
bool isRunningOnBattery();

} // namespace sys

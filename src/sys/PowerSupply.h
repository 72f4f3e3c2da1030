#pragma once

#include <string>

namespace sys {

// Whether the computer runs on battery (the supplies under the platform
// context's powerSupplyRoot): no mains adapter ("Mains", "USB" or
// "USB_*" supply) reports online = 1 while a battery reports "Discharging".
// Without any battery the computer is on mains power.
bool isRunningOnBattery();

} // namespace sys

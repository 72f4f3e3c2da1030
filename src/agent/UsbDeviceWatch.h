#pragma once

#include <cstdint>
#include <utility>

#include "sys/UsbRegistry.h"

namespace agent {

class DeviceFilterHandler;
class DeviceLauncher;

// The USB device callback: drains the iterator of matched USB devices and
// checks each against the supported-devices list. The context is the
// DeviceLauncher. The iterator itself is left to the caller.
void onUsbDevicesMatched(void* context, sys::UsbDeviceIterator* iterator);

// The "idVendor" and "idProduct" of a registry entry, searched from the entry
// up through its ancestors; 0 for one that is not found.
std::pair<uint32_t, uint32_t> readUsbIds(const sys::UsbRegistryEntry& entry);

// Checks one device against a copy of the supported list of the updater
// singleton (constructing it, and starting its thread, when needed) and
// opens the desktop application when a record matches.
void handleDeviceArrival(DeviceLauncher* launcher, uint32_t vendor, uint32_t product);
// The same check against a given updater.
void handleDeviceArrival(DeviceFilterHandler& handler, DeviceLauncher* launcher, uint32_t vendor,
                         uint32_t product);

} // namespace agent

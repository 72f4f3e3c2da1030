/*
 * Turns USB arrivals into application launches. The callback drains the matched-device iterator
 * and reads each device's vendor and product ids. It then checks them against a copy of the
 * updater's supported list. On a match, it opens the desktop application and records the outcome
 * in the service status.
 */
#include "agent/UsbDeviceWatch.h"

#include <algorithm>
#include <vector>

#include "agent/DeviceFilterHandler.h"
#include "agent/DeviceLauncher.h"
#include "agent/DeviceListReader.h"
#include "agent/ServiceStatus.h"

namespace agent {

void onUsbDevicesMatched(void* context, sys::UsbDeviceIterator* iterator) {
    if (!iterator)
        return;
    auto* launcher = static_cast<DeviceLauncher*>(context);
    // Drains until next() returns an invalid entry, handling each device in the order the iterator
    // gives them.
    for (;;) {
        sys::UsbRegistryEntry service = iterator->next();
        if (!service.isValid())
            break;
        auto [vendor, product] = readUsbIds(service);
        handleDeviceArrival(launcher, vendor, product);
    }
}

std::pair<uint32_t, uint32_t> readUsbIds(const sys::UsbRegistryEntry& entry) {
    uint32_t vendor = entry.searchNumberProperty("idVendor").value_or(0);
    uint32_t product = entry.searchNumberProperty("idProduct").value_or(0);
    return {vendor, product};
}

void handleDeviceArrival(DeviceLauncher* launcher, uint32_t vendor, uint32_t product) {
    handleDeviceArrival(DeviceFilterHandler::instance(), launcher, vendor, product);
}

void handleDeviceArrival(DeviceFilterHandler& handler, DeviceLauncher* launcher, uint32_t vendor,
                         uint32_t product) {
    // Only the supported-list mutex is taken, for the copy: never the loop
    // mutex that an update cycle holds.
    std::vector<DeviceIdentification> devices = handler.copySupportedDevices();
    // A vendor of 0 means "idVendor" was not found; it is reported, and the ids are still checked
    // against the list.
    if (vendor == 0)
        reportMissingVendor();
    bool found =
        std::any_of(devices.begin(), devices.end(), [&](const DeviceIdentification& record) {
            return matches(record, vendor, product);
        });
    // With a null launcher, a match opens nothing and nothing is reported.
    if (found && launcher)
        reportPhoneAttached(vendor, product, launcher->openDesktopApplication());
}

} // namespace agent

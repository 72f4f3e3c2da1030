#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sys {

// The registry of attached USB devices, over sysfs: an entry is a device
// folder under /sys/bus/usb/devices (usually a link into /sys/devices), and
// its ancestors are the folders above the folder it resolves to.

// The folder whose sub-folders are the USB device entries: the platform
// context's usbRegistryRoot.
std::string usbRegistryRoot();

class UsbRegistryEntry {
public:
    UsbRegistryEntry() = default;
    explicit UsbRegistryEntry(std::string path) : m_path(std::move(path)) {}

    const std::string& path() const { return m_path; }
    bool isValid() const { return !m_path.empty(); }

    // A numeric property read as hexadecimal text (as sysfs writes "idVendor"
    // and "idProduct"): from the entry first, then from each folder above it.
    // Empty when no folder on the way holds a file of that name with
    // hexadecimal text.
    std::optional<uint32_t> searchNumberProperty(const std::string& name) const;

private:
    std::string m_path;
};

// Hands out matched entries one by one until it is empty.
class UsbDeviceIterator {
public:
    UsbDeviceIterator() = default;
    explicit UsbDeviceIterator(std::vector<UsbRegistryEntry> entries)
        : m_entries(std::move(entries)) {}

    // The next entry; an invalid entry when there is none left.
    UsbRegistryEntry next();
    bool empty() const { return m_position >= m_entries.size(); }

private:
    std::vector<UsbRegistryEntry> m_entries;
    size_t m_position = 0;
};

// An iterator over the USB devices under the registry root now: the entries
// that are folders holding a file "idVendor", in name order.
UsbDeviceIterator matchingUsbDevices();

} // namespace sys

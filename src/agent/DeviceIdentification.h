#pragma once

#include <cstdint>
#include <string>

namespace agent {

// One variant of a supported phone model: its USB identifiers as the
// supported-devices list names them.
struct DeviceIdentification {
    uint32_t vendorId = 0;
    uint32_t productId = 0;
    std::string typeId;
    bool brxtSupport = false;

    bool operator==(const DeviceIdentification&) const = default;
};

// Mask of the product-identifier bits that take part in matching: the upper
// four bits differ between the USB modes of one phone.
inline constexpr uint32_t kProductMatchMask = 0x0FFF;

// True when a device with these identifiers is this variant: the same vendor
// and the same low 12 bits of the product identifier.
inline bool matches(const DeviceIdentification& record, uint32_t vendor, uint32_t product) {
    return record.vendorId == vendor &&
           (record.productId & kProductMatchMask) == (product & kProductMatchMask);
}

} // namespace agent

/*
 * Builds display texts about the machine from the sys layer: system description, processor brand,
 * memory size and version numbers. Where the sys call fails or reports nothing, each falls back to
 * a fixed text such as "unknown" or "-".
 */
#include "tandem/SystemInfo.h"

#include "base/Logging.h"
#include "sys/SystemInfo.h"

namespace tandem {

std::string osDescriptionText() {
    return "OSX " + sys::systemVersionDescription();
}

std::string cpuNameText() {
    sys::Result<std::string> brand = sys::processorBrand();
    if (!brand.ok()) {
        base::logMessage("SYSTEMINFO", "sysctlbyname failed for CPU brand string");
        return "unknown";
    }
    return *brand;
}

std::string memorySizeText(uint64_t bytes) {
    if (bytes == 0)
        return "-";
    // The shift divides by 2^30, so 8589934592 bytes gives "8 GB".
    return std::to_string((bytes + 0x80400) >> 30) + " GB";
}

std::string memorySizeText() {
    return memorySizeText(sys::physicalMemoryBytes());
}

std::string osVersionText() {
    // The distribution version comes first. The kernel version is the fallback, and a
    // default-built SystemVersion is the last resort.
    const sys::SystemVersion version =
        sys::distributionVersion().valueOr(sys::kernelVersion().valueOr(sys::SystemVersion()));
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.patch);
}

} // namespace tandem

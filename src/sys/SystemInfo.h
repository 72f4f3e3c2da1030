#pragma once

#include <cstdint>
#include <string>

#include "sys/Status.h"

namespace sys {

// /proc/cpuinfo, /etc/os-release (or /usr/lib/os-release) and
// /sys/devices/system/memory are read below the platform context's
// systemInfoRoot.

// The processor's brand text ("model name", else "Processor" or "Hardware"
// of /proc/cpuinfo). Fails when there is none.
Result<std::string> processorBrand();

// Installed memory in bytes: the online blocks of /sys/devices/system/memory,
// else the total of sysinfo; 0 when unknown.
uint64_t physicalMemoryBytes();

// A readable description of the system: PRETTY_NAME of os-release (else
// NAME and VERSION, else "Linux") followed by " (kernel <release>)".
std::string systemVersionDescription();

struct SystemVersion {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
};
// The version of the system: the numbers of os-release's VERSION_ID (missing
// components 0); fails when it has none.
Result<SystemVersion> distributionVersion();
// The kernel release numbers of uname ("6.1.0-18-amd64" gives 6, 1, 0).
Result<SystemVersion> kernelVersion();

} // namespace sys

#pragma once

#include <cstdint>
#include <string>

namespace tandem {

// "OSX " followed by the system's version description.
std::string osDescriptionText();
// The processor's brand text; "unknown" (and one "SYSTEMINFO" log line) when
// the system does not tell.
std::string cpuNameText();
// Whole gigabytes, rounded as (bytes + 0x80400) >> 30, followed by " GB";
// "-" for 0 bytes.
std::string memorySizeText(uint64_t bytes);
std::string memorySizeText();
// major.minor.patch of the system's version.
std::string osVersionText();

} // namespace tandem

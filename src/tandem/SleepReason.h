#pragma once

#include <string>

namespace tandem {

// The text shown while sleep is prevented, when no localised one is found.
extern const char* const kDefaultSleepReason;

// The "REASON" entry of a localisation file in the "locstrings" layout;
// kDefaultSleepReason (and a log line under "ot") when the file cannot be
// read, has no such layout or no such entry.
std::string sleepReasonFromFile(const std::string& path);

// The reason in the user's language: "ot-<language>.xml" in the "locales"
// folder of the bundle's resources.
std::string localisedSleepReason(const std::string& languageCode);

} // namespace tandem

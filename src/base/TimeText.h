#pragma once

#include <cstdint>
#include <string>

namespace base {

// "YYYY-MM-DDTHH:MM:SSZ" for seconds since the epoch; "1970-01-01T00:00:01Z"
// when the time cannot be converted.
std::string formatUtcTime(int64_t seconds);

// The inverse of formatUtcTime; 0 for text that does not match the pattern.
int64_t parseUtcTime(const std::string& text);

} // namespace base

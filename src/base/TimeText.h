#pragma once

#include <cstdint>
#include <string>

namespace base {

// "YYYY-MM-DDTHH:MM:SSZ" for seconds since the epoch; "1970-01-01T00:00:01Z"
// when the time cannot be converted.
std::string formatUtcTime(int64_t seconds);

// The inverse of formatUtcTime; 0 for text that does not match the pattern.
int64_t parseUtcTime(const std::string& text);

// Whether the text is an HTTP date, exactly, in one of its three forms:
// "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT" or
// "Sun Nov  6 08:49:37 1994". Only such a value is sent back to a server.
bool isHttpDate(const std::string& text);

} // namespace base

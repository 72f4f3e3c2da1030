#pragma once

#include <map>
#include <string>

namespace base {

// Request and response headers: name -> value, ordered by byte-wise comparison
// of the names (std::char_traits<char> compares like memcmp).
using HttpHeaders = std::map<std::string, std::string>;

} // namespace base

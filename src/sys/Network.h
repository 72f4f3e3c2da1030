#pragma once

#include <string>
#include <vector>

namespace sys {

// The IPv4 addresses of the computer's network interfaces in dotted form, in
// the order the system lists them (an address may repeat); empty when the
// interfaces cannot be listed.
std::vector<std::string> interfaceIpv4Addresses();

} // namespace sys

#pragma once

#include <string>

namespace sys {

// The parts of an absolute URL ("scheme://user:password@host:port/path").
struct UrlParts {
    std::string scheme;   // lower case
    std::string user;     // percent-decoded; "" when none
    std::string password; // percent-decoded; "" when none
    std::string host;     // as written; an IPv6 literal without its brackets
    std::string port;     // digits as a number ("0080" gives "80"); "" when none
};

// Splits a URL of any scheme with the transfer library's URL parser. A user
// name or password may hold a literal "@": the last "@" before the path ends
// the user information. False when the parser refuses the URL (no scheme, no
// host, a port that is not a number up to 65535, characters a host cannot
// hold).
bool splitUrl(const std::string& url, UrlParts& parts);

} // namespace sys

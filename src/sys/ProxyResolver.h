#pragma once

#include <string>
#include <vector>

namespace sys {

// The proxies the system settings (environment, desktop settings, proxy
// auto-configuration) choose for a URL, in order, as libproxy writes them:
// "direct://", "http://[user:password@]host:port", "socks5://host:port" ...
// Empty when the resolver cannot be created or gives nothing.
std::vector<std::string> proxiesForUrl(const std::string& url);

} // namespace sys

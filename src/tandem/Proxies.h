#pragma once

#include <string>
#include <vector>

#include "tandem/PlatformUE.h"

namespace tandem {

// "localhost" and "127.0.0.1", then (unless loopbackOnly) every other IPv4
// address of the machine's interfaces, each once.
std::vector<std::string> localAddressList(bool loopbackOnly);

// The HTTP and HTTPS proxies the system settings choose for the URL, in
// order; credentials come from the proxy URL's user information. Direct
// connections and other proxy kinds are skipped. An invalid URL gives an
// empty list. errorText, when given, is cleared.
std::vector<ProxyRecord> systemProxyRecords(const std::string& url, std::string* errorText);

// Converts one proxy URL of the resolver ("http://user:pw@host:port");
// false for anything but an http or https proxy with a host.
bool proxyRecordFromUrl(const std::string& proxyUrl, ProxyRecord& record);

} // namespace tandem

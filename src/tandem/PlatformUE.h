#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tandem {

// One system proxy: "address", "port", "userName", "password", "autoConfigScript".
using ProxyRecord = std::map<std::string, std::string>;

// Update-engine services (where the phone-software updater is installed,
// installing and removing it, and the network facts it needs).
class PlatformUE {
public:
    // The installed update engine's application bundle; "" when none is.
    virtual std::string updateEngineApplication() = 0; // 0
    // The folder the update engine is installed in (the current one, else
    // the older one); "" when neither is there.
    virtual std::string updateEngineFolder() = 0; // 1
    // Installs the update engine from a zip archive into the current folder,
    // ending its running processes and removing the old copy first; whether
    // the archive was unpacked whole. outValue is set to 0.
    virtual bool installUpdateEngine(const std::string& archive, int32_t option, // 2
                                     uint32_t* outValue, std::string* errorText) = 0;
    // "localhost", "127.0.0.1" and, unless loopbackOnly, the machine's other
    // IPv4 addresses.
    virtual std::vector<std::string> localAddresses(bool loopbackOnly) = 0; // 3
    // Reserved: 0.
    virtual int32_t reserved4() = 0; // 4
    // The HTTP and HTTPS proxies the system settings choose for the URL.
    virtual std::vector<ProxyRecord> systemProxies(const std::string& url, // 5
                                                   std::string* errorText) = 0;
    // Reserved: 0.
    virtual int32_t reserved6() = 0; // 6
    // Reserved: an empty list.
    virtual std::vector<std::string> reserved7() = 0; // 7
    // Reserved: true.
    virtual bool reserved8() = 0; // 8
    // Removes both update-engine folders, ending the running processes
    // first; names the platform in platformName. Always true.
    virtual bool removeUpdateEngine(std::string& platformName) = 0; // 9
    // Reserved: does nothing.
    virtual void reserved10() = 0;   // 10
    virtual ~PlatformUE() = default; // 11
};

} // namespace tandem

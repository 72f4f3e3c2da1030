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
    virtual std::string updateEngineApplication() = 0;                           // 0
    virtual std::string updateEngineFolder() = 0;                                // 1
    virtual bool installUpdateEngine(const std::string& archive, int32_t option, // 2
                                     uint32_t* outValue, std::string* errorText) = 0;
    virtual std::vector<std::string> localAddresses(bool loopbackOnly) = 0; // 3
    virtual int32_t reserved4() = 0;                                        // 4
    virtual std::vector<ProxyRecord> systemProxies(const std::string& url,  // 5
                                                   std::string* errorText) = 0;
    virtual int32_t reserved6() = 0;                                // 6
    virtual std::vector<std::string> reserved7() = 0;               // 7
    virtual bool reserved8() = 0;                                   // 8
    virtual bool removeUpdateEngine(std::string& platformName) = 0; // 9
    virtual void reserved10() = 0;                                  // 10
    virtual ~PlatformUE() = default;                                // 11
};

} // namespace tandem

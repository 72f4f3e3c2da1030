// On Linux: update-engine folders under ~/Applications, libarchive unzip, SIGKILL and pidfd waits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tandem/PlatformUE.h"

class PlatformOSX;

// The update-engine services of PlatformOSX, embedded in it.
class PlatformUEOSX : public tandem::PlatformUE {
public:
    // The services of the platform object that embeds them.
    explicit PlatformUEOSX(PlatformOSX* owner) : m_owner(owner) {}

    std::string updateEngineApplication() override;
    std::string updateEngineFolder() override;
    bool installUpdateEngine(const std::string& archive, int32_t option, uint32_t* outValue,
                             std::string* errorText) override;
    std::vector<std::string> localAddresses(bool loopbackOnly) override;
    int32_t reserved4() override { return 0; }
    std::vector<tandem::ProxyRecord> systemProxies(const std::string& url,
                                                   std::string* errorText) override;
    int32_t reserved6() override { return 0; }
    std::vector<std::string> reserved7() override { return {}; }
    bool reserved8() override { return true; }
    bool removeUpdateEngine(std::string& platformName) override;
    void reserved10() override {}

    // The platform object that embeds these services.
    PlatformOSX* owner() const { return m_owner; }

private:
    PlatformOSX* m_owner;
};

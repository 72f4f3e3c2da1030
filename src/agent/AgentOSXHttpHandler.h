// On Linux: HTTPS through PlatformOSX, i.e. libcurl with OpenSSL key pinning.
#pragma once

#include <memory>
#include <string>

#include "base/HttpHandler.h"
#include "tandem/Platform.h"

// The agent's HTTP handler: owns the platform-services object and forwards
// each transfer to it. Without a platform object the bool operations give
// false and the status operations -2.
class AgentOSXHttpHandler : public base::GlobalHttpHandler {
public:
    // Creates the PlatformOSX it owns.
    AgentOSXHttpHandler();
    // Takes the given platform object (may be null).
    explicit AgentOSXHttpHandler(std::unique_ptr<tandem::Platform> platform);
    ~AgentOSXHttpHandler() override;

    bool download(const std::string& url, data::Bytes& responseBody, bool* confirmed, bool useCache,
                  bool keepCachedOnFailure, bool noPinning, const base::CancelFlag* cancelFlag,
                  std::string* errorText) override;
    bool post(const std::string& url, const data::Bytes& body, data::Bytes& responseBody,
              bool noPinning, const base::CancelFlag* cancelFlag) override;
    int32_t postRequest(const std::string& url, const base::HttpHeaders& headers,
                        const data::Bytes& body, base::HttpHeaders& responseHeaders,
                        data::Bytes& responseBody, bool noPinning,
                        const base::CancelFlag* cancelFlag) override;
    int32_t putRequest(const std::string& url, const base::HttpHeaders& headers,
                       const data::Bytes& body, base::HttpHeaders& responseHeaders,
                       data::Bytes& responseBody, bool noPinning,
                       const base::CancelFlag* cancelFlag) override;
    int32_t getRequest(const std::string& url, const base::HttpHeaders& headers,
                       base::HttpHeaders& responseHeaders, data::Bytes& responseBody,
                       bool noPinning, const base::CancelFlag* cancelFlag,
                       std::string* errorText) override;
    int32_t deleteRequest(const std::string& url, const base::HttpHeaders& headers,
                          base::HttpHeaders& responseHeaders, data::Bytes& responseBody,
                          bool noPinning, const base::CancelFlag* cancelFlag) override;
    std::shared_ptr<void> sharedHandle() override { return {}; }
    bool downloadWithPolicy(const std::string& url, data::Bytes& responseBody, bool* confirmed,
                            bool useCache, bool keepCachedOnFailure, bool noPinning,
                            const base::CancelFlag* cancelFlag, std::string* errorText,
                            const base::DownloadPolicy& policy) override;
    // From the platform object's download cache.
    bool cachedCopy(const std::string& url, data::Bytes& content) override;

    tandem::Platform* platform() const { return m_platform.get(); }

private:
    std::unique_ptr<tandem::Platform> m_platform;
};

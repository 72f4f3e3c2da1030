#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/HttpHeaders.h"
#include "data/Bytes.h"

namespace base {

// A caller-owned cancel request that a running pinned request polls from its
// own worker thread; hence atomic.
using CancelFlag = std::atomic<bool>;

// Status results of the request operations: an HTTP status, or one of these.
inline constexpr int32_t kHttpNoResponse = -1;
inline constexpr int32_t kHttpNoPlatform = -2;
inline constexpr int32_t kHttpNoHandler = -3;

// The process-wide HTTP handler. Every operation blocks its caller until the
// exchange has ended; output arguments are cleared on entry.
class GlobalHttpHandler {
public:
    virtual ~GlobalHttpHandler() = default;

    // Conditional, cached GET (see PlatformOSX::download).
    virtual bool download(const std::string& url, data::Bytes& responseBody, bool* confirmed,
                          bool useCache, bool keepCachedOnFailure, bool noPinning,
                          const CancelFlag* cancelFlag, std::string* errorText) = 0;
    // POST with empty headers; true for a 2xx status.
    virtual bool post(const std::string& url, const data::Bytes& body, data::Bytes& responseBody,
                      bool noPinning, const CancelFlag* cancelFlag) = 0;
    virtual int32_t postRequest(const std::string& url, const HttpHeaders& headers,
                                const data::Bytes& body, HttpHeaders& responseHeaders,
                                data::Bytes& responseBody, bool noPinning,
                                const CancelFlag* cancelFlag) = 0;
    virtual int32_t putRequest(const std::string& url, const HttpHeaders& headers,
                               const data::Bytes& body, HttpHeaders& responseHeaders,
                               data::Bytes& responseBody, bool noPinning,
                               const CancelFlag* cancelFlag) = 0;
    virtual int32_t getRequest(const std::string& url, const HttpHeaders& headers,
                               HttpHeaders& responseHeaders, data::Bytes& responseBody,
                               bool noPinning, const CancelFlag* cancelFlag,
                               std::string* errorText) = 0;
    virtual int32_t deleteRequest(const std::string& url, const HttpHeaders& headers,
                                  HttpHeaders& responseHeaders, data::Bytes& responseBody,
                                  bool noPinning, const CancelFlag* cancelFlag) = 0;
    // Reserved; the agent's handler returns an empty pointer.
    virtual std::shared_ptr<void> sharedHandle() = 0;
};

} // namespace base

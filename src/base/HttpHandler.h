#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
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

// What a caller of download() may demand of the answer beyond the defaults.
struct DownloadPolicy {
    // The body limit of this download; 0 takes the platform's default.
    uint64_t maxBodyBytes = 0;
    // A 200 body is stored in the cache and counted as confirmed only when
    // this accepts it; otherwise the answer is treated as a failed request
    // (the cached copy stays). Empty accepts every body.
    std::function<bool(const data::Bytes& body)> acceptBody;
};

// The process-wide HTTP handler. Every operation blocks its caller until the
// exchange has ended; output arguments are cleared on entry.
class GlobalHttpHandler {
public:
    virtual ~GlobalHttpHandler() = default;

    // Conditional, cached GET. With useCache, a cached copy of the URL makes
    // the request conditional (If-Modified-Since): a 200 answer is stored
    // and returned, a 304 returns the cached copy; either sets confirmed.
    // Any other outcome returns the cached copy unconfirmed when
    // keepCachedOnFailure is set, else false with an empty body. Without
    // useCache only a 200 answer succeeds. noPinning leaves the server's key
    // unchecked; cancelFlag, when set, ends the transfer.
    virtual bool download(const std::string& url, data::Bytes& responseBody, bool* confirmed,
                          bool useCache, bool keepCachedOnFailure, bool noPinning,
                          const CancelFlag* cancelFlag, std::string* errorText) = 0;
    // POST with empty headers; true for a 2xx status.
    virtual bool post(const std::string& url, const data::Bytes& body, data::Bytes& responseBody,
                      bool noPinning, const CancelFlag* cancelFlag) = 0;
    // POST with headers: the HTTP status, or kHttpNoResponse.
    virtual int32_t postRequest(const std::string& url, const HttpHeaders& headers,
                                const data::Bytes& body, HttpHeaders& responseHeaders,
                                data::Bytes& responseBody, bool noPinning,
                                const CancelFlag* cancelFlag) = 0;
    // PUT: the HTTP status, or kHttpNoResponse.
    virtual int32_t putRequest(const std::string& url, const HttpHeaders& headers,
                               const data::Bytes& body, HttpHeaders& responseHeaders,
                               data::Bytes& responseBody, bool noPinning,
                               const CancelFlag* cancelFlag) = 0;
    // GET, not cached: the HTTP status, or kHttpNoResponse with the reason in
    // errorText.
    virtual int32_t getRequest(const std::string& url, const HttpHeaders& headers,
                               HttpHeaders& responseHeaders, data::Bytes& responseBody,
                               bool noPinning, const CancelFlag* cancelFlag,
                               std::string* errorText) = 0;
    // DELETE: the HTTP status, or kHttpNoResponse.
    virtual int32_t deleteRequest(const std::string& url, const HttpHeaders& headers,
                                  HttpHeaders& responseHeaders, data::Bytes& responseBody,
                                  bool noPinning, const CancelFlag* cancelFlag) = 0;
    // Reserved; the agent's handler returns an empty pointer.
    virtual std::shared_ptr<void> sharedHandle() = 0;
    // download() under a policy. A handler that knows no policies ignores it.
    virtual bool downloadWithPolicy(const std::string& url, data::Bytes& responseBody,
                                    bool* confirmed, bool useCache, bool keepCachedOnFailure,
                                    bool noPinning, const CancelFlag* cancelFlag,
                                    std::string* errorText, const DownloadPolicy& /*policy*/) {
        return download(url, responseBody, confirmed, useCache, keepCachedOnFailure, noPinning,
                        cancelFlag, errorText);
    }
    // The download cache's copy of a URL, read without any request; false
    // (and `content` empty) when there is none. A handler without a cache has
    // none.
    virtual bool cachedCopy(const std::string& /*url*/, data::Bytes& content) {
        content.clear();
        return false;
    }
};

} // namespace base

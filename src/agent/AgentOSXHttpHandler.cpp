/*
 * Forwards each HTTP operation of the global handler interface to a tandem::Platform object that
 * the handler owns for its whole life. Every method first checks that owned pointer, which can be
 * null only through the second constructor. When it is null, the bool operations return false, the
 * status operations return base::kHttpNoPlatform, and no output buffer is touched, except that
 * cachedCopy clears its buffer. Otherwise the arguments pass unchanged to the platform's method of
 * the same name and its result is returned as is. The platform pointer is the only state the
 * methods share.
 */
#include "agent/AgentOSXHttpHandler.h"

#include "tandem/PlatformOSX.h"

// The default form builds its own PlatformOSX, so the pointer is non-null from here on.
AgentOSXHttpHandler::AgentOSXHttpHandler() : m_platform(std::make_unique<PlatformOSX>()) {}

// Stored as given: a null platform turns every later call into the no-platform result.
AgentOSXHttpHandler::AgentOSXHttpHandler(std::unique_ptr<tandem::Platform> platform)
    : m_platform(std::move(platform)) {}

AgentOSXHttpHandler::~AgentOSXHttpHandler() = default;

bool AgentOSXHttpHandler::download(const std::string& url, data::Bytes& responseBody,
                                   bool* confirmed, bool useCache, bool keepCachedOnFailure,
                                   bool noPinning, const base::CancelFlag* cancelFlag,
                                   std::string* errorText) {
    if (!m_platform)
        return false;
    return m_platform->download(url, responseBody, confirmed, useCache, keepCachedOnFailure,
                                noPinning, cancelFlag, errorText);
}

bool AgentOSXHttpHandler::cachedCopy(const std::string& url, data::Bytes& content) {
    // Cleared before anything else, so the caller finds an empty buffer on every false return,
    // including the missing-platform one.
    content.clear();
    if (!m_platform)
        return false;
    // The lookup also hands back a last-modified text; this method has no use for it and drops it.
    std::string lastModified;
    // A cache hit whose content is empty counts as a miss.
    if (m_platform->cache().lookup(url, content, lastModified) && !content.empty())
        return true;
    // The lookup may have written into content before failing; clearing again keeps false paired
    // with an empty buffer.
    content.clear();
    return false;
}

bool AgentOSXHttpHandler::downloadWithPolicy(const std::string& url, data::Bytes& responseBody,
                                             bool* confirmed, bool useCache,
                                             bool keepCachedOnFailure, bool noPinning,
                                             const base::CancelFlag* cancelFlag,
                                             std::string* errorText,
                                             const base::DownloadPolicy& policy) {
    if (!m_platform)
        return false;
    return m_platform->downloadWithPolicy(url, responseBody, confirmed, useCache,
                                          keepCachedOnFailure, noPinning, cancelFlag, errorText,
                                          policy);
}

bool AgentOSXHttpHandler::post(const std::string& url, const data::Bytes& body,
                               data::Bytes& responseBody, bool noPinning,
                               const base::CancelFlag* cancelFlag) {
    if (!m_platform)
        return false;
    return m_platform->post(url, body, responseBody, noPinning, cancelFlag);
}

int32_t AgentOSXHttpHandler::postRequest(const std::string& url, const base::HttpHeaders& headers,
                                         const data::Bytes& body,
                                         base::HttpHeaders& responseHeaders,
                                         data::Bytes& responseBody, bool noPinning,
                                         const base::CancelFlag* cancelFlag) {
    // The status operations report a missing platform through this code, so callers can tell it
    // apart from a status the server sent.
    if (!m_platform)
        return base::kHttpNoPlatform;
    return m_platform->postRequest(url, headers, body, responseHeaders, responseBody, noPinning,
                                   cancelFlag);
}

int32_t AgentOSXHttpHandler::putRequest(const std::string& url, const base::HttpHeaders& headers,
                                        const data::Bytes& body, base::HttpHeaders& responseHeaders,
                                        data::Bytes& responseBody, bool noPinning,
                                        const base::CancelFlag* cancelFlag) {
    if (!m_platform)
        return base::kHttpNoPlatform;
    return m_platform->putRequest(url, headers, body, responseHeaders, responseBody, noPinning,
                                  cancelFlag);
}

int32_t AgentOSXHttpHandler::getRequest(const std::string& url, const base::HttpHeaders& headers,
                                        base::HttpHeaders& responseHeaders,
                                        data::Bytes& responseBody, bool noPinning,
                                        const base::CancelFlag* cancelFlag,
                                        std::string* errorText) {
    if (!m_platform)
        return base::kHttpNoPlatform;
    return m_platform->getRequest(url, headers, responseHeaders, responseBody, noPinning,
                                  cancelFlag, errorText);
}

int32_t AgentOSXHttpHandler::deleteRequest(const std::string& url, const base::HttpHeaders& headers,
                                           base::HttpHeaders& responseHeaders,
                                           data::Bytes& responseBody, bool noPinning,
                                           const base::CancelFlag* cancelFlag) {
    if (!m_platform)
        return base::kHttpNoPlatform;
    return m_platform->deleteRequest(url, headers, responseHeaders, responseBody, noPinning,
                                     cancelFlag);
}

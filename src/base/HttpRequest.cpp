/*
 * Keeps one process-wide HTTP handler, held weakly, and the download server base, each under its
 * own mutex, and forwards the free request functions to that handler. Each call takes a strong
 * reference through currentHandler() for the length of the exchange. If the owner has dropped the
 * handler, or none was registered, the call returns false, kHttpNoHandler or an empty pointer
 * without reaching any handler. Every overload family narrows to one full form: the shorter forms
 * supply throwaway response maps and bodies, or defaultHttpHeaders. Only the full GET and the
 * policy download pass a cancel flag on; every other form passes nullptr.
 */
#include "base/HttpRequest.h"

#include <mutex>
#include <optional>

#include "base/ListServer.h"
#include "base/SiblingApps.h"

namespace base {
namespace {

// The mutex guards the weak pointer itself, because assigning it in registerHttpHandler and
// locking it in currentHandler from different threads would otherwise race.
std::mutex g_handlerMutex;
// A weak reference, so registering does not keep the handler alive: its owner must hold a
// shared_ptr for as long as requests should succeed.
std::weak_ptr<GlobalHttpHandler> g_handler;

// Separate from g_handlerMutex, so reading the base never waits on handler registration or lookup.
std::mutex g_baseMutex;
// Unset until setDownloadServerBase: the machine's list server, else the
// product's.
std::optional<std::string> g_serverBase;

// The lock covers only the lock() call. The blocking request then runs on the returned strong
// pointer outside the mutex, so concurrent requests and re-registration are not held up by a long
// transfer.
std::shared_ptr<GlobalHttpHandler> currentHandler() {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    return g_handler.lock();
}

} // namespace

// Replaces any earlier registration. Registering an empty pointer makes every later lookup return
// null, so requests then report no handler.
void registerHttpHandler(const std::shared_ptr<GlobalHttpHandler>& handler) {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    g_handler = handler;
}

// Once set, the value wins for the rest of the process. An empty string is stored as well, and
// downloadServerBase() then returns "" rather than falling back.
void setDownloadServerBase(const std::string& base) {
    std::lock_guard<std::mutex> lock(g_baseMutex);
    g_serverBase = base;
}

std::string downloadServerBase() {
    {
        std::lock_guard<std::mutex> lock(g_baseMutex);
        if (g_serverBase)
            return *g_serverBase;
    }
    std::string configured = systemListServer().url;
    return configured.empty() ? std::string(kDefaultDownloadServerBase) : configured;
}

// Forms that take a caller's header map send only that map; these defaults are not merged into it.
HttpHeaders defaultHttpHeaders(bool withContentType) {
    HttpHeaders headers;
    headers["Accept"] = "*/*";
    headers["User-Agent"] = siblings::kUserAgent;
    if (withContentType)
        headers["Content-type"] = "application/octet-stream";
    headers["Connection"] = "close";
    return headers;
}

// Without a handler this returns false before touching responseBody or confirmed, so both keep
// whatever the caller had in them. The handler itself clears them on entry.
bool httpDownload(const std::string& url, data::Bytes& responseBody, bool& confirmed, bool useCache,
                  bool keepCachedOnFailure, bool noPinning, std::string* errorText) {
    auto handler = currentHandler();
    if (!handler)
        return false;
    return handler->download(url, responseBody, &confirmed, useCache, keepCachedOnFailure,
                             noPinning, nullptr, errorText);
}

// A handler that does not override downloadWithPolicy falls back to download(), so the policy's
// body limit and acceptBody are then ignored.
bool httpDownload(const std::string& url, data::Bytes& responseBody, bool& confirmed, bool useCache,
                  bool keepCachedOnFailure, bool noPinning, std::string* errorText,
                  const CancelFlag* cancelFlag, const DownloadPolicy& policy) {
    auto handler = currentHandler();
    if (!handler)
        return false;
    return handler->downloadWithPolicy(url, responseBody, &confirmed, useCache, keepCachedOnFailure,
                                       noPinning, cancelFlag, errorText, policy);
}

// Cleared here so the no-handler path also leaves content empty, as the handler's own contract
// does.
bool httpCachedCopy(const std::string& url, data::Bytes& content) {
    content.clear();
    auto handler = currentHandler();
    return handler && handler->cachedCopy(url, content);
}

// Without a handler the result is false, the same as a non-2xx answer, so the caller cannot tell
// the two apart.
bool httpPost(const std::string& url, const data::Bytes& body, data::Bytes& responseBody,
              bool noPinning) {
    auto handler = currentHandler();
    if (!handler)
        return false;
    return handler->post(url, body, responseBody, noPinning, nullptr);
}

std::shared_ptr<void> httpSharedHandle() {
    auto handler = currentHandler();
    if (!handler)
        return {};
    return handler->sharedHandle();
}

// POST family.
int32_t httpPostRequest(const std::string& url, const HttpHeaders& headers, const data::Bytes& body,
                        HttpHeaders& responseHeaders, data::Bytes& responseBody, bool noPinning) {
    // kHttpNoHandler (-3) stays apart from kHttpNoResponse (-1) and from real HTTP statuses, so
    // callers can tell a missing handler from a failed exchange.
    auto handler = currentHandler();
    if (!handler)
        return kHttpNoHandler;
    return handler->postRequest(url, headers, body, responseHeaders, responseBody, noPinning,
                                nullptr);
}
// The response headers land in a local map and are discarded.
int32_t httpPostRequest(const std::string& url, const HttpHeaders& headers, const data::Bytes& body,
                        data::Bytes& responseBody, bool noPinning) {
    HttpHeaders responseHeaders;
    return httpPostRequest(url, headers, body, responseHeaders, responseBody, noPinning);
}
int32_t httpPostRequest(const std::string& url, const HttpHeaders& headers, const data::Bytes& body,
                        bool noPinning) {
    data::Bytes responseBody;
    return httpPostRequest(url, headers, body, responseBody, noPinning);
}
// For example, httpPostRequest(url, body, false) adds a body buffer, then a header map, then
// defaultHttpHeaders(true) with its octet-stream Content-type, and finally reaches the full form.
int32_t httpPostRequest(const std::string& url, const data::Bytes& body,
                        HttpHeaders& responseHeaders, data::Bytes& responseBody, bool noPinning) {
    return httpPostRequest(url, defaultHttpHeaders(true), body, responseHeaders, responseBody,
                           noPinning);
}
int32_t httpPostRequest(const std::string& url, const data::Bytes& body, data::Bytes& responseBody,
                        bool noPinning) {
    HttpHeaders responseHeaders;
    return httpPostRequest(url, body, responseHeaders, responseBody, noPinning);
}
int32_t httpPostRequest(const std::string& url, const data::Bytes& body, bool noPinning) {
    data::Bytes responseBody;
    return httpPostRequest(url, body, responseBody, noPinning);
}

// PUT family.
int32_t httpPutRequest(const std::string& url, const HttpHeaders& headers, const data::Bytes& body,
                       HttpHeaders& responseHeaders, data::Bytes& responseBody, bool noPinning) {
    // The same handler lookup and -3 result as the POST family.
    auto handler = currentHandler();
    if (!handler)
        return kHttpNoHandler;
    return handler->putRequest(url, headers, body, responseHeaders, responseBody, noPinning,
                               nullptr);
}
int32_t httpPutRequest(const std::string& url, const HttpHeaders& headers, const data::Bytes& body,
                       data::Bytes& responseBody, bool noPinning) {
    HttpHeaders responseHeaders;
    return httpPutRequest(url, headers, body, responseHeaders, responseBody, noPinning);
}
int32_t httpPutRequest(const std::string& url, const HttpHeaders& headers, const data::Bytes& body,
                       bool noPinning) {
    data::Bytes responseBody;
    return httpPutRequest(url, headers, body, responseBody, noPinning);
}
// PUT without caller headers also gets the octet-stream Content-type.
int32_t httpPutRequest(const std::string& url, const data::Bytes& body,
                       HttpHeaders& responseHeaders, data::Bytes& responseBody, bool noPinning) {
    return httpPutRequest(url, defaultHttpHeaders(true), body, responseHeaders, responseBody,
                          noPinning);
}
int32_t httpPutRequest(const std::string& url, const data::Bytes& body, data::Bytes& responseBody,
                       bool noPinning) {
    HttpHeaders responseHeaders;
    return httpPutRequest(url, body, responseHeaders, responseBody, noPinning);
}
int32_t httpPutRequest(const std::string& url, const data::Bytes& body, bool noPinning) {
    data::Bytes responseBody;
    return httpPutRequest(url, body, responseBody, noPinning);
}

// DELETE family.
int32_t httpDeleteRequest(const std::string& url, const HttpHeaders& headers,
                          data::Bytes& responseBody, HttpHeaders& responseHeaders, bool noPinning) {
    // The public forms take the response body before the response headers, while the handler takes
    // headers first; this call swaps them back.
    auto handler = currentHandler();
    if (!handler)
        return kHttpNoHandler;
    return handler->deleteRequest(url, headers, responseHeaders, responseBody, noPinning, nullptr);
}
int32_t httpDeleteRequest(const std::string& url, const HttpHeaders& headers,
                          data::Bytes& responseBody, bool noPinning) {
    HttpHeaders responseHeaders;
    return httpDeleteRequest(url, headers, responseBody, responseHeaders, noPinning);
}
int32_t httpDeleteRequest(const std::string& url, data::Bytes& responseBody,
                          HttpHeaders& responseHeaders, bool noPinning) {
    // Defaults without Content-type, since these DELETE forms send no body.
    return httpDeleteRequest(url, defaultHttpHeaders(false), responseBody, responseHeaders,
                             noPinning);
}
int32_t httpDeleteRequest(const std::string& url, data::Bytes& responseBody, bool noPinning) {
    HttpHeaders responseHeaders;
    return httpDeleteRequest(url, responseBody, responseHeaders, noPinning);
}

// GET family.
int32_t httpGetRequest(const std::string& url, const HttpHeaders& headers,
                       data::Bytes& responseBody, HttpHeaders& responseHeaders, bool noPinning,
                       const CancelFlag* cancelFlag, std::string* errorText) {
    // The only GET path that carries a cancel flag to the handler.
    auto handler = currentHandler();
    if (!handler)
        return kHttpNoHandler;
    return handler->getRequest(url, headers, responseHeaders, responseBody, noPinning, cancelFlag,
                               errorText);
}
int32_t httpGetRequest(const std::string& url, const HttpHeaders& headers,
                       data::Bytes& responseBody, HttpHeaders& responseHeaders, bool noPinning,
                       std::string* errorText) {
    // No cancel flag here, so this transfer runs until the handler ends it.
    return httpGetRequest(url, headers, responseBody, responseHeaders, noPinning, nullptr,
                          errorText);
}
int32_t httpGetRequest(const std::string& url, const HttpHeaders& headers,
                       data::Bytes& responseBody, bool noPinning, std::string* errorText) {
    HttpHeaders responseHeaders;
    return httpGetRequest(url, headers, responseBody, responseHeaders, noPinning, errorText);
}
int32_t httpGetRequest(const std::string& url, data::Bytes& responseBody,
                       HttpHeaders& responseHeaders, bool noPinning, std::string* errorText) {
    return httpGetRequest(url, defaultHttpHeaders(false), responseBody, responseHeaders, noPinning,
                          errorText);
}
int32_t httpGetRequest(const std::string& url, data::Bytes& responseBody, bool noPinning,
                       std::string* errorText) {
    HttpHeaders responseHeaders;
    return httpGetRequest(url, responseBody, responseHeaders, noPinning, errorText);
}

} // namespace base

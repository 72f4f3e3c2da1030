#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/HttpHandler.h"
#include "base/HttpHeaders.h"
#include "data/Bytes.h"

namespace base {

// The default download server base: https, no trailing "/".
inline constexpr const char kDefaultDownloadServerBase[] = "https://downloads.tavomobile.com";

// Registry of the process-wide handler (weak reference under its own mutex).
void registerHttpHandler(const std::shared_ptr<GlobalHttpHandler>& handler);

// The download server base URL, under its own mutex. Until it is set, the
// base is the machine's list server (systemListServer().url) when one is
// configured, else kDefaultDownloadServerBase.
void setDownloadServerBase(const std::string& base);
std::string downloadServerBase();

// The default headers: "Accept" "*/*", "User-Agent" the product's, "Connection"
// "close", plus "Content-type" "application/octet-stream" when withContentType.
HttpHeaders defaultHttpHeaders(bool withContentType);

// Request functions: they find the registered handler and call it. Without a
// handler the bool forms give false and the status forms give -3.
bool httpDownload(const std::string& url, data::Bytes& responseBody, bool& confirmed, bool useCache,
                  bool keepCachedOnFailure, bool noPinning, std::string* errorText);
// The same under a policy, with a cancel flag that ends the transfer at once.
bool httpDownload(const std::string& url, data::Bytes& responseBody, bool& confirmed, bool useCache,
                  bool keepCachedOnFailure, bool noPinning, std::string* errorText,
                  const CancelFlag* cancelFlag, const DownloadPolicy& policy);
// The download cache's copy of a URL, without a request (see
// GlobalHttpHandler::cachedCopy); false without a handler or a copy.
bool httpCachedCopy(const std::string& url, data::Bytes& content);
// POST; true for a 2xx status.
bool httpPost(const std::string& url, const data::Bytes& body, data::Bytes& responseBody,
              bool noPinning);
// The handler's reserved shared handle; empty without a handler.
std::shared_ptr<void> httpSharedHandle();

// POST family.
int32_t httpPostRequest(const std::string& url, const HttpHeaders& headers, const data::Bytes& body,
                        HttpHeaders& responseHeaders, data::Bytes& responseBody, bool noPinning);
int32_t httpPostRequest(const std::string& url, const HttpHeaders& headers, const data::Bytes& body,
                        data::Bytes& responseBody, bool noPinning);
int32_t httpPostRequest(const std::string& url, const HttpHeaders& headers, const data::Bytes& body,
                        bool noPinning);
int32_t httpPostRequest(const std::string& url, const data::Bytes& body,
                        HttpHeaders& responseHeaders, data::Bytes& responseBody, bool noPinning);
int32_t httpPostRequest(const std::string& url, const data::Bytes& body, data::Bytes& responseBody,
                        bool noPinning);
int32_t httpPostRequest(const std::string& url, const data::Bytes& body, bool noPinning);

// PUT family.
int32_t httpPutRequest(const std::string& url, const HttpHeaders& headers, const data::Bytes& body,
                       HttpHeaders& responseHeaders, data::Bytes& responseBody, bool noPinning);
int32_t httpPutRequest(const std::string& url, const HttpHeaders& headers, const data::Bytes& body,
                       data::Bytes& responseBody, bool noPinning);
int32_t httpPutRequest(const std::string& url, const HttpHeaders& headers, const data::Bytes& body,
                       bool noPinning);
int32_t httpPutRequest(const std::string& url, const data::Bytes& body,
                       HttpHeaders& responseHeaders, data::Bytes& responseBody, bool noPinning);
int32_t httpPutRequest(const std::string& url, const data::Bytes& body, data::Bytes& responseBody,
                       bool noPinning);
int32_t httpPutRequest(const std::string& url, const data::Bytes& body, bool noPinning);

// DELETE family (response body before response headers).
int32_t httpDeleteRequest(const std::string& url, const HttpHeaders& headers,
                          data::Bytes& responseBody, HttpHeaders& responseHeaders, bool noPinning);
int32_t httpDeleteRequest(const std::string& url, const HttpHeaders& headers,
                          data::Bytes& responseBody, bool noPinning);
int32_t httpDeleteRequest(const std::string& url, data::Bytes& responseBody,
                          HttpHeaders& responseHeaders, bool noPinning);
int32_t httpDeleteRequest(const std::string& url, data::Bytes& responseBody, bool noPinning);

// GET family (response body before response headers); only the full form
// takes a cancel flag.
int32_t httpGetRequest(const std::string& url, const HttpHeaders& headers,
                       data::Bytes& responseBody, HttpHeaders& responseHeaders, bool noPinning,
                       const CancelFlag* cancelFlag, std::string* errorText);
int32_t httpGetRequest(const std::string& url, const HttpHeaders& headers,
                       data::Bytes& responseBody, HttpHeaders& responseHeaders, bool noPinning,
                       std::string* errorText);
int32_t httpGetRequest(const std::string& url, const HttpHeaders& headers,
                       data::Bytes& responseBody, bool noPinning, std::string* errorText);
int32_t httpGetRequest(const std::string& url, data::Bytes& responseBody,
                       HttpHeaders& responseHeaders, bool noPinning, std::string* errorText);
int32_t httpGetRequest(const std::string& url, data::Bytes& responseBody, bool noPinning,
                       std::string* errorText);

} // namespace base

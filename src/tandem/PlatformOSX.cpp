/*
 * Implements PlatformOSX's configuration reading, HTTP transfers and guarded value. The
 * constructor reads "ot-config.xml" once and keeps the download body limit and the device-repair
 * setting in members. Every transfer goes through tandem::performRequest. download delegates to
 * downloadWithPolicy, which adds the cache: a cached copy leads to a conditional GET, a fresh 200
 * replaces the cached copy, and a 304 confirms it. The update-engine and cache objects are members
 * handed out by reference, and the guarded integer sits under its own mutex.
 */
#include "tandem/PlatformOSX.h"

#include <charconv>

#include "base/ApplicationPath.h"
#include "base/Logging.h"
#include "base/PathUtil.h"
#include "base/TimeText.h"
#include "sys/Text.h"
#include "tandem/ConfigurationFile.h"
#include "tandem/PlatformOSXRequest.h"

using data::Var;

namespace {

// Log tag for download answers that the caller's policy rejected.
constexpr const char kHttpTag[] = "HttpHandler";

// The response's Last-Modified value, "" when absent or not an HTTP date
// (it is sent back to the server as it stands). Header names are compared
// without regard to case: HTTP/2 servers send them in lower case.
std::string lastModifiedOf(const base::HttpHeaders& headers) {
    // The length test is a cheap filter before lowercasing. The first header named Last-Modified
    // decides, even when its value is no HTTP date.
    for (const auto& [name, value] : headers)
        if (name.size() == 13 && sys::asciiLowerCase(name) == "last-modified")
            return base::isHttpDate(value) ? value : std::string();
    return {};
}

// A positive decimal byte count. Leading white space and one "+" are taken,
// as hand-edited files have always been read that way.
bool parseDownloadLimit(const std::string& text, uint64_t& bytes) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // Skips ' ' and '\t' through '\r', that is tab, newline, vertical tab, form feed and carriage
    // return.
    while (begin != end && (*begin == ' ' || (*begin >= '\t' && *begin <= '\r')))
        ++begin;
    if (begin != end && *begin == '+')
        ++begin;
    uint64_t value = 0;
    // from_chars into an unsigned type rejects a "-", and an overflow gives an error. " +1048576"
    // yields 1048576. "0", "12MB", "" and "99999999999999999999" all return false, leaving bytes
    // unchanged.
    auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end || value == 0)
        return false;
    bytes = value;
    return true;
}

} // namespace

PlatformOSX::PlatformOSX() : m_updateEngine(this) {
    readConfiguration();
}

PlatformOSX::~PlatformOSX() = default;

void PlatformOSX::readConfiguration() {
    Var tree = tandem::readConfigurationFile(tandem::configurationFilePath());
    const Var& limit = tree.get("config").get("network").get("max-download-size");
    // A missing, non-string or unparsable limit leaves m_maxDownloadBytes at
    // kDefaultMaxDownloadBytes.
    if (limit.isString()) {
        uint64_t bytes = 0;
        if (parseDownloadLimit(limit.string(), bytes))
            m_maxDownloadBytes = bytes;
    }
    const Var& setting = tree.get("config").get("device-repair").get("enable-keep-userdata");
    if (!setting.isString())
        return;
    // Only the exact texts "no" and "yes" count. Any other text leaves the setting marked absent
    // with m_keepUserData false, the same as when there is no file.
    if (setting.string() == "no") {
        m_keepUserDataPresent = true;
        m_keepUserData = false;
    } else if (setting.string() == "yes") {
        m_keepUserDataPresent = true;
        m_keepUserData = true;
    }
}

// ---- transfers ------------------------------------------------------------------

bool PlatformOSX::download(const std::string& url, data::Bytes& responseBody, bool* confirmed,
                           bool useCache, bool keepCachedOnFailure, bool noPinning,
                           const base::CancelFlag* cancelFlag, std::string* errorText) {
    // A default-constructed policy is passed. Where it has maxBodyBytes 0 and no acceptBody, the
    // configured limit applies and every 200 body is accepted.
    return downloadWithPolicy(url, responseBody, confirmed, useCache, keepCachedOnFailure,
                              noPinning, cancelFlag, errorText, base::DownloadPolicy());
}

bool PlatformOSX::downloadWithPolicy(const std::string& url, data::Bytes& responseBody,
                                     bool* confirmed, bool useCache, bool keepCachedOnFailure,
                                     bool noPinning, const base::CancelFlag* cancelFlag,
                                     std::string* errorText, const base::DownloadPolicy& policy) {
    if (errorText)
        errorText->clear();
    bool confirmedLocal = false;
    // A null confirmed is written to a local instead, so the code below always writes through one
    // reference.
    bool& isConfirmed = confirmed ? *confirmed : confirmedLocal;
    isConfirmed = false;
    // A policy limit of 0 falls back to the configured limit: with policy 0 and a configured
    // 5000000, the limit is 5000000.
    uint64_t maxBodyBytes = policy.maxBodyBytes > 0 ? policy.maxBodyBytes : m_maxDownloadBytes;
    // A 200 body the caller does not accept is no answer: it must not
    // replace the cached copy nor count as confirmed.
    auto accepted = [&](const data::Bytes& body) {
        if (!policy.acceptBody || policy.acceptBody(body))
            return true;
        base::logMessage(kHttpTag, "Rejected the answer for ", url, ": it is not a valid document");
        return false;
    };

    std::string lastModified;
    // On a hit, responseBody already holds the cached copy. The 304 path and the keep-on-failure
    // path return that copy.
    if (useCache && m_cache.lookup(url, responseBody, lastModified)) {
        base::HttpHeaders headers;
        // A cached value that is no HTTP date (stored before it was checked,
        // or by hand) is never sent: no condition then.
        if (base::isHttpDate(lastModified))
            headers["If-Modified-Since"] = lastModified;
        base::HttpHeaders freshHeaders;
        data::Bytes freshBody;
        int32_t status =
            tandem::performRequest("GET", url, data::Bytes(), headers, freshHeaders, freshBody,
                                   noPinning, cancelFlag, errorText, maxBodyBytes);
        // A 200 body that is rejected falls through like a failure: the cache is untouched and
        // nothing is confirmed.
        if (status == 200 && accepted(freshBody)) {
            m_cache.store(url, freshBody, lastModifiedOf(freshHeaders));
            responseBody = std::move(freshBody);
            isConfirmed = true;
            return true;
        }
        // A 304 leaves the cached copy in responseBody and marks it confirmed.
        if (status == 304) {
            isConfirmed = true;
            return true;
        }
        // A failed check with keepCachedOnFailure returns true with the cached body but confirmed
        // false, so the caller can tell a stale copy from a fresh one.
        if (keepCachedOnFailure)
            return true;
        responseBody.clear();
        return false;
    }

    base::HttpHeaders responseHeaders;
    // Without a cached copy an unconditional GET is sent. Any failure or rejection clears the body
    // and returns false.
    int32_t status =
        tandem::performRequest("GET", url, data::Bytes(), base::HttpHeaders(), responseHeaders,
                               responseBody, noPinning, cancelFlag, errorText, maxBodyBytes);
    if (status != 200 || !accepted(responseBody)) {
        responseBody.clear();
        return false;
    }
    // The body is stored only when caching is asked for. lastModifiedOf stores "" when there is no
    // valid date, so the next lookup sends no condition.
    if (useCache) {
        m_cache.store(url, responseBody, lastModifiedOf(responseHeaders));
    }
    isConfirmed = true;
    return true;
}

bool PlatformOSX::post(const std::string& url, const data::Bytes& body, data::Bytes& responseBody,
                       bool noPinning, const base::CancelFlag* cancelFlag) {
    responseBody.clear();
    base::HttpHeaders responseHeaders;
    int32_t status = tandem::performRequest("POST", url, body, base::HttpHeaders(), responseHeaders,
                                            responseBody, noPinning, cancelFlag, nullptr);
    // post answers only success or failure. Any 2xx status counts as success, and any other status
    // leaves an empty body.
    bool ok = status >= 200 && status <= 299;
    if (!ok)
        responseBody.clear();
    return ok;
}

int32_t PlatformOSX::postRequest(const std::string& url, const base::HttpHeaders& headers,
                                 const data::Bytes& body, base::HttpHeaders& responseHeaders,
                                 data::Bytes& responseBody, bool noPinning,
                                 const base::CancelFlag* cancelFlag) {
    // The outputs are cleared first so nothing from an earlier call remains. postRequest and
    // getRequest return the body for any status, while putRequest and deleteRequest clear it
    // outside 2xx.
    responseHeaders.clear();
    responseBody.clear();
    return tandem::performRequest("POST", url, body, headers, responseHeaders, responseBody,
                                  noPinning, cancelFlag, nullptr);
}

int32_t PlatformOSX::putRequest(const std::string& url, const base::HttpHeaders& headers,
                                const data::Bytes& body, base::HttpHeaders& responseHeaders,
                                data::Bytes& responseBody, bool noPinning,
                                const base::CancelFlag* cancelFlag) {
    responseHeaders.clear();
    responseBody.clear();
    int32_t status = tandem::performRequest("PUT", url, body, headers, responseHeaders,
                                            responseBody, noPinning, cancelFlag, nullptr);
    // For example, a 404 is returned as 404 with an empty body.
    if (status < 200 || status > 299)
        responseBody.clear();
    return status;
}

int32_t PlatformOSX::deleteRequest(const std::string& url, const base::HttpHeaders& headers,
                                   base::HttpHeaders& responseHeaders, data::Bytes& responseBody,
                                   bool noPinning, const base::CancelFlag* cancelFlag) {
    responseHeaders.clear();
    responseBody.clear();
    int32_t status = tandem::performRequest("DELETE", url, data::Bytes(), headers, responseHeaders,
                                            responseBody, noPinning, cancelFlag, nullptr);
    if (status < 200 || status > 299)
        responseBody.clear();
    return status;
}

int32_t PlatformOSX::getRequest(const std::string& url, const base::HttpHeaders& headers,
                                base::HttpHeaders& responseHeaders, data::Bytes& responseBody,
                                bool noPinning, const base::CancelFlag* cancelFlag,
                                std::string* errorText) {
    if (errorText)
        errorText->clear();
    responseHeaders.clear();
    responseBody.clear();
    return tandem::performRequest("GET", url, data::Bytes(), headers, responseHeaders, responseBody,
                                  noPinning, cancelFlag, errorText);
}

// ---- embedded services and the guarded value ----------------------------------------

tandem::PlatformUE& PlatformOSX::updateEngine() {
    return m_updateEngine;
}

tandem::PlatformCache& PlatformOSX::cache() {
    return m_cache;
}

int32_t PlatformOSX::guardedValue() {
    // The lock keeps reads and writes from different threads ordered.
    std::lock_guard<std::mutex> lock(m_valueMutex);
    return m_guardedValue;
}

void PlatformOSX::setGuardedValue(int32_t value) {
    std::lock_guard<std::mutex> lock(m_valueMutex);
    m_guardedValue = value;
}

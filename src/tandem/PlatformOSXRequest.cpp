/*
 * Sends one HTTP request and blocks until the exchange ends, filling the caller's response headers
 * and body and returning the HTTP status. performRequest clears its outputs, rejects bad requests
 * through isAcceptable, builds a sys::UrlRequest with makeRequest, and checks that the connection
 * layer can handle it. It then sends either synchronously without pinning, or through a
 * CertificateVerifyDelegate holding the pinned keys the current verifier picks for the host. Both
 * paths fill an Outcome, which the caller turns into a status, a body and headers.
 */
#include "tandem/PlatformOSXRequest.h"

#include <memory>
#include <optional>

#include "base/CertificateVerifyDelegate.h"
#include "base/CertificateVerifyMac.h"
#include "base/Logging.h"
#include "base/NetworkTimings.h"
#include "base/SiblingApps.h"
#include "sys/UrlConnection.h"

namespace tandem {
namespace {

constexpr const char kTag[] = "HttpHandler";

// The comparison is case-sensitive, so "get" or "Post" is rejected.
bool isValidMethod(const std::string& method) {
    return method == "GET" || method == "POST" || method == "PUT" || method == "DELETE";
}

// What came back from one exchange, whichever way it was sent.
struct Outcome {
    // Set from the synchronous result on the unpinned path; on the pinned path it is set once the
    // delegate has finished, even after a cancel.
    bool hasData = false;
    data::Bytes data;
    std::optional<sys::UrlResponse> response;
    std::optional<sys::UrlError> error;
};

// False, logged, for a request that is not sent at all.
bool isAcceptable(const std::string& method, const std::string& url, bool noPinning) {
    // The checks run in order: method, then empty URL, then the https rule, and only the first
    // failure is logged.
    if (!isValidMethod(method)) {
        base::logMessage(kTag, "Invalid method " + method);
        return false;
    }
    if (url.empty()) {
        base::logMessage(kTag, "Empty URL " + method);
        return false;
    }
    if (!noPinning && url.rfind("https://", 0) != 0) {
        base::logMessage(kTag, "Non-HTTPS URL to pinning request: " + url);
        base::AnalyticsEvent event;
        event.category = "CertificatePinning";
        event.action = "NonHttpsURL";
        event.label = url;
        event.customDimensions[6] = "";
        event.customDimensions[7] = "";
        base::reportAnalyticsEvent(event);
        return false;
    }
    return true;
}

sys::UrlRequest makeRequest(const std::string& method, const std::string& url,
                            const data::Bytes& body, const base::HttpHeaders& headers,
                            uint64_t maxBodyBytes) {
    sys::UrlRequest request;
    request.url = url;
    request.method = method;
    // Timeout and deadline come from the shared network timings, not from the caller.
    request.timeout = base::networkTimings().requestTimeout;
    request.deadline = base::networkTimings().requestDeadline;
    // A value of 0 leaves the request's own body limit in place.
    if (maxBodyBytes > 0)
        request.maxBodyBytes = maxBodyBytes;
    // This runs on a fresh request, before the caller's headers are added with addHeaderValue.
    if (!request.hasHeader("User-Agent"))
        request.setHeader("User-Agent", base::siblings::kUserAgent);
    for (const auto& [name, value] : headers)
        request.addHeaderValue(name, value);
    // A body goes out only with POST or PUT; a body given with GET or DELETE is dropped.
    if ((method == "POST" || method == "PUT") && !body.empty())
        request.body = body;
    return request;
}

Outcome sendUnpinned(const sys::UrlRequest& request) {
    Outcome outcome;
    // Blocks until the transfer ends; the response and error stay empty unless their flags are
    // set.
    sys::SynchronousResult result = sys::sendSynchronousRequest(request);
    outcome.hasData = result.hasData;
    outcome.data = std::move(result.data);
    if (result.hasResponse)
        outcome.response = std::move(result.response);
    if (result.hasError)
        outcome.error = std::move(result.error);
    return outcome;
}

// Through the pinning delegate, with the key set the host selects.
Outcome sendPinned(const sys::UrlRequest& request, const base::CancelFlag* cancelFlag,
                   std::string* errorText) {
    Outcome outcome;
    // With no verifier the Outcome stays empty: hasData is false, so the caller returns
    // kHttpNoResponse.
    std::shared_ptr<base::CertificateVerifyMac> verifier = base::currentVerifier();
    if (!verifier) {
        base::logMessage(kTag, "Pinning failed: No verifier!");
        return outcome;
    }
    // The key set is chosen from the request URL, so different hosts can be checked against
    // different keys.
    const uint32_t keySet = verifier->keySetFor(request.url);
    std::vector<data::Bytes> keys = verifier->pinnedKeys(keySet);
    if (keys.empty() && !base::keySetFiles(keySet).empty()) {
        // The host's key set holds no key (the list server's, when none is
        // configured): no answer could pass the check, so the request is not
        // sent at all, no name looked up, no connection made. The verifier
        // said why when it read the set.
        if (errorText)
            *errorText = "no pinned keys for " + request.url;
        return outcome;
    }
    // The delegate is shared with the connection and collects the response, the error and the body
    // until it signals completion.
    auto delegate = std::make_shared<CertificateVerifyDelegate>();
    if (cancelFlag)
        delegate->setM_cancelFlag(cancelFlag);
    delegate->setM_pinnedKeys(std::move(keys));
    std::unique_ptr<sys::UrlConnection> connection = sys::UrlConnection::create(request, delegate);
    // When create returns null, signalling completion here keeps waitForCompletion from blocking
    // forever.
    if (connection)
        connection->start();
    else
        delegate->signalCompletion();
    delegate->waitForCompletion();
    // After a cancel, the response and error are left empty, so the status stays kHttpNoResponse
    // even though data is still taken.
    if (!delegate->wasCanceled()) {
        outcome.response = delegate->m_response();
        outcome.error = delegate->m_error();
    }
    // The connection is reset before takeData so that the worker no longer writes into the
    // delegate's buffer while it is being moved out.
    connection.reset(); // waits for the worker to wind down
    outcome.data = delegate->takeData();
    outcome.hasData = true;
    return outcome;
}

void logError(const std::string& method, const std::optional<sys::UrlError>& error) {
    // A code of 0 counts as no error; the domain is logged only when it is not empty.
    if (!error || error->code == 0)
        return;
    if (error->domain.empty())
        base::logMessage(kTag, method, " errorCode = ", error->code);
    else
        base::logMessage(kTag, method, " errorCode = ", error->code, ", domain = ", error->domain);
}

} // namespace

int32_t performRequest(const std::string& method, const std::string& url, const data::Bytes& body,
                       const base::HttpHeaders& headers, base::HttpHeaders& responseHeaders,
                       data::Bytes& responseBody, bool noPinning,
                       const base::CancelFlag* cancelFlag, std::string* errorText,
                       uint64_t maxBodyBytes) {
    // The outputs are cleared first, so every early return leaves them empty.
    responseHeaders.clear();
    responseBody.clear();
    if (errorText)
        errorText->clear();
    if (!isAcceptable(method, url, noPinning))
        return base::kHttpNoResponse;

    sys::UrlRequest request = makeRequest(method, url, body, headers, maxBodyBytes);
    // Refused requests are not sent; the caller gets kHttpNoResponse and empty outputs.
    if (!sys::UrlConnection::canHandleRequest(request)) {
        base::logMessage("HTTPHandler", "NSURLConnection canHandleRequest returned NO");
        return base::kHttpNoResponse;
    }
    Outcome outcome =
        noPinning ? sendUnpinned(request) : sendPinned(request, cancelFlag, errorText);
    logError(method, outcome.error);

    // A status needs both data and a response: a pinned 404 gives 404, while a response without
    // data gives kHttpNoResponse.
    int32_t status = base::kHttpNoResponse;
    if (outcome.hasData) {
        responseBody = std::move(outcome.data);
        if (outcome.response)
            status = outcome.response->statusCode;
    }
    // Headers are copied even when the status stays kHttpNoResponse; empty names or values are
    // skipped, and a repeated name keeps its last value.
    if (outcome.response) {
        for (const auto& [name, value] : outcome.response->headers)
            if (!name.empty() && !value.empty())
                responseHeaders[name] = value;
    }
    return status;
}

} // namespace tandem

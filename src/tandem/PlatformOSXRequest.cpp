#include "tandem/PlatformOSXRequest.h"

#include <memory>

#include "base/CertificateVerifyDelegate.h"
#include "base/CertificateVerifyMac.h"
#include "base/Logging.h"
#include "base/NetworkTimings.h"
#include "base/SiblingApps.h"
#include "sys/UrlConnection.h"

namespace tandem {
namespace {

constexpr const char kTag[] = "HttpHandler";

bool isValidMethod(const std::string& method) {
    return method == "GET" || method == "POST" || method == "PUT" || method == "DELETE";
}

} // namespace

int32_t performRequest(const std::string& method, const std::string& url, const data::Bytes& body,
                       const base::HttpHeaders& headers, base::HttpHeaders& responseHeaders,
                       data::Bytes& responseBody, bool noPinning,
                       const base::CancelFlag* cancelFlag, std::string* errorText,
                       uint64_t maxBodyBytes) {
    responseHeaders.clear();
    responseBody.clear();
    if (errorText)
        errorText->clear();

    if (!isValidMethod(method)) {
        base::logMessage(kTag, "Invalid method " + method);
        return base::kHttpNoResponse;
    }
    if (url.empty()) {
        base::logMessage(kTag, "Empty URL " + method);
        return base::kHttpNoResponse;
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
        return base::kHttpNoResponse;
    }

    sys::UrlRequest request;
    request.url = url;
    request.method = method;
    request.timeout = base::networkTimings().requestTimeout;
    request.deadline = base::networkTimings().requestDeadline;
    if (maxBodyBytes > 0)
        request.maxBodyBytes = maxBodyBytes;
    if (!request.hasHeader("User-Agent"))
        request.setHeader("User-Agent", base::siblings::kUserAgent);
    for (const auto& [name, value] : headers)
        request.addHeaderValue(name, value);
    if ((method == "POST" || method == "PUT") && !body.empty())
        request.body = body;

    if (!sys::UrlConnection::canHandleRequest(request)) {
        base::logMessage("HTTPHandler", "NSURLConnection canHandleRequest returned NO");
        return base::kHttpNoResponse;
    }

    bool hasData = false;
    data::Bytes data;
    std::optional<sys::UrlResponse> response;
    std::optional<sys::UrlError> error;

    if (noPinning) {
        sys::SynchronousResult result = sys::sendSynchronousRequest(request);
        hasData = result.hasData;
        data = std::move(result.data);
        if (result.hasResponse)
            response = std::move(result.response);
        if (result.hasError)
            error = std::move(result.error);
    } else {
        std::shared_ptr<base::CertificateVerifyMac> verifier = base::currentVerifier();
        if (!verifier) {
            base::logMessage(kTag, "Pinning failed: No verifier!");
        } else {
            auto delegate = std::make_shared<CertificateVerifyDelegate>();
            if (cancelFlag)
                delegate->setM_cancelFlag(cancelFlag);
            delegate->setM_pinnedKeys(verifier->pinnedKeys(verifier->keySetFor(url)));
            std::unique_ptr<sys::UrlConnection> connection =
                sys::UrlConnection::create(request, delegate);
            if (connection)
                connection->start();
            else
                delegate->signalCompletion();
            delegate->waitForCompletion();
            if (!delegate->wasCanceled()) {
                response = delegate->m_response();
                error = delegate->m_error();
            }
            connection.reset(); // waits for the worker to wind down
            data = delegate->takeData();
            hasData = true;
        }
    }

    if (error && error->code != 0) {
        if (error->domain.empty())
            base::logMessage(kTag, method, " errorCode = ", error->code);
        else
            base::logMessage(kTag, method, " errorCode = ", error->code,
                             ", domain = ", error->domain);
    }

    int32_t status = base::kHttpNoResponse;
    if (hasData) {
        if (responseBody.empty())
            responseBody = std::move(data);
        else
            responseBody.insert(responseBody.end(), data.begin(), data.end());
        if (response)
            status = response->statusCode;
    }
    if (response) {
        for (const auto& [name, value] : response->headers)
            if (!name.empty() && !value.empty())
                responseHeaders[name] = value;
    }
    return status;
}

} // namespace tandem

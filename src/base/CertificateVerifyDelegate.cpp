/*
 * Connection delegate for one pinned request. The connection's callbacks record the response and
 * the body under two mutex and condition pairs: the response under m_responseLock, the body under
 * m_dataLock. A requester thread reads them through getResponse and getBytes, or waits on the
 * completion count and then reads the fields. The server-trust challenge is answered by evaluating
 * the chain and then matching it against the keys given through setM_pinnedKeys, which must be set
 * before the challenge arrives. The cancel flag is polled after each response, each data chunk and
 * each tick, and a cancel ends both pull waits and signals completion.
 */
#include "base/CertificateVerifyDelegate.h"

#include <algorithm>

#include "base/Logging.h"
#include "sys/Process.h"

namespace {

constexpr const char kTag[] = "Certificate";

// The pinning rule: a key matches a certificate of the verified chain when it
// is that certificate's SubjectPublicKeyInfo or the whole certificate.
bool keyMatches(const data::Bytes& key, const sys::TrustCertificate& certificate) {
    // An empty key never matches, so an empty key in the set cannot match an empty publicKeyInfo
    // or der field.
    return !key.empty() && (key == certificate.publicKeyInfo || key == certificate.der);
}

} // namespace

long CertificateVerifyDelegate::threadNumber() {
    return sys::currentThreadId();
}

CertificateVerifyDelegate::CertificateVerifyDelegate() {
    base::logMessage(kTag, threadNumber(), " init CertificateVerifyDelegate");
}

CertificateVerifyDelegate::~CertificateVerifyDelegate() = default;

void CertificateVerifyDelegate::checkCancel(sys::UrlConnection& connection) {
    // A null flag means the request cannot be cancelled; otherwise the flag's current value
    // decides.
    const base::CancelFlag* flag = m_cancelFlag();
    if (!flag || !flag->load())
        return;
    base::logMessage(kTag, "Cancelling request by user flag");
    connection.cancel();
    setWasCanceled(true);
    // A reader of the pull interface must not stay blocked after the end.
    {
        // The stored response, if any, is left in place, so getResponse returns it; if none was
        // stored, it returns an empty result.
        std::lock_guard<std::mutex> lock(m_responseLock);
        m_hasResponseValue = true;
        m_responseCondition.notify_all();
    }
    {
        // Once m_hasMoreValue is false, getBytes hands out what is already buffered and reports
        // the end.
        std::lock_guard<std::mutex> lock(m_dataLock);
        m_hasMoreValue = false;
        m_dataCondition.notify_all();
    }
    signalCompletion();
}

void CertificateVerifyDelegate::didFailWithError(sys::UrlConnection&, const sys::UrlError& error) {
    base::logMessage(kTag, threadNumber(), " didFailWithError");
    {
        std::lock_guard<std::mutex> lock(m_responseLock);
        m_hasResponseValue = true;
        // The response is cleared, so getResponse returns nothing after a failure even if a
        // response had arrived.
        m_responseValue.reset();
        m_responseCondition.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(m_dataLock);
        m_hasMoreValue = false;
        m_dataCondition.notify_all();
    }
    // The error is stored before completion is signalled, so a requester that reads m_error after
    // waitForCompletion sees it.
    setM_error(error);
    signalCompletion();
}

bool CertificateVerifyDelegate::connectionShouldUseCredentialStorage(sys::UrlConnection&) {
    base::logMessage(kTag, threadNumber(), " connectionShouldUseCredentialStorage");
    // False keeps stored credentials out of this connection; the challenge method below is the
    // only answer given.
    return false;
}

sys::ChallengeAnswer CertificateVerifyDelegate::willSendRequestForAuthenticationChallenge(
    sys::UrlConnection& connection, sys::AuthenticationChallenge& challenge) {
    const std::string url = connection.currentUrl();
    base::logMessage(kTag, threadNumber(), " willSendRequestForAuthenticationChallenge for ", url);
    // Reset first, so every early Cancel below leaves the certificate marked invalid.
    setM_certificateValid(false);

    if (challenge.authenticationMethod != sys::kAuthenticationMethodServerTrust) {
        base::logMessage(kTag, threadNumber(), " unexpected authentication method for ", url);
        return sys::ChallengeAnswer::Cancel;
    }
    sys::ServerTrust* trust = challenge.serverTrust;
    if (!trust) {
        base::logMessage(kTag, threadNumber(), " failed to get protection space for ", url);
        return sys::ChallengeAnswer::Cancel;
    }
    // The chain must verify to a trust anchor and name the host.
    if (!trust->evaluate(nullptr)) {
        base::logMessage(kTag, threadNumber(), " failed to evaluate trust for ", url);
        return sys::ChallengeAnswer::Cancel;
    }

    // This is a copy taken under m_stateMutex. With an empty set, any_of is false for every
    // certificate and the challenge is cancelled.
    const std::vector<data::Bytes> keys = m_pinnedKeys();
    bool matched = false;
    // Any certificate of the evaluated chain may match, not only the leaf. The loop stops at the
    // first certificate that matches any key.
    for (const auto& certificate : trust->certificates()) {
        if (matched)
            break;
        if (certificate.der.empty()) {
            base::logMessage(kTag, "Certificate data empty");
            continue;
        }
        matched = std::any_of(keys.begin(), keys.end(),
                              [&](const data::Bytes& key) { return keyMatches(key, certificate); });
    }
    if (matched) {
        setM_certificateValid(true);
        base::logMessage(kTag, threadNumber(), " pinning passed SUCCESSFULLY for ", url);
        return sys::ChallengeAnswer::UseCredential;
    }
    base::logMessage(kTag, threadNumber(), " none of the ", keys.size(),
                     " pinning keys matched the server for ", url);
    return sys::ChallengeAnswer::Cancel;
}

bool CertificateVerifyDelegate::willSendRequest(sys::UrlConnection&, const std::string&,
                                                const sys::UrlResponse&) {
    base::logMessage(kTag, threadNumber(), " willSendRequest");
    // True lets a redirect go ahead.
    return true;
}

void CertificateVerifyDelegate::didReceiveResponse(sys::UrlConnection& connection,
                                                   const sys::UrlResponse& response) {
    base::logMessage(kTag, threadNumber(), " didReceiveResponse");
    {
        std::lock_guard<std::mutex> lock(m_responseLock);
        // The response is stored before the cancel check, so a cancel at this point still leaves
        // the response for getResponse.
        m_responseValue = response;
        m_hasResponseValue = true;
        m_responseCondition.notify_all();
    }
    checkCancel(connection);
}

void CertificateVerifyDelegate::didReceiveData(sys::UrlConnection& connection, const uint8_t* bytes,
                                               size_t length) {
    {
        std::lock_guard<std::mutex> lock(m_dataLock);
        // The notify wakes getBytes, whose wait ends once max bytes are buffered.
        m_dataValue.insert(m_dataValue.end(), bytes, bytes + length);
        m_dataCondition.notify_all();
    }
    checkCancel(connection);
}

bool CertificateVerifyDelegate::willCacheResponse(sys::UrlConnection&, const sys::UrlResponse&) {
    base::logMessage(kTag, threadNumber(), " willCacheResponse (skipping caching)");
    // False keeps this response out of the cache.
    return false;
}

void CertificateVerifyDelegate::didFinishLoading(sys::UrlConnection& connection) {
    base::logMessage(kTag, threadNumber(), " connectionDidFinishLoading for ",
                     connection.currentUrl());
    {
        std::lock_guard<std::mutex> lock(m_dataLock);
        m_hasMoreValue = false;
        m_dataCondition.notify_all();
    }
    // Completion is signalled after the end of data is recorded, so a requester woken by it finds
    // m_hasMore false.
    setM_certificateValid(true);
    signalCompletion();
}

std::optional<sys::UrlResponse> CertificateVerifyDelegate::getResponse() {
    base::logMessage(kTag, threadNumber(), " getResponse");
    // The call consumes the record: it moves the response out and clears the flag, so a second
    // call blocks until another response or a failure is recorded.
    std::unique_lock<std::mutex> lock(m_responseLock);
    m_responseCondition.wait(lock, [this] { return m_hasResponseValue; });
    std::optional<sys::UrlResponse> response = std::move(m_responseValue);
    m_responseValue.reset();
    m_hasResponseValue = false;
    return response;
}

bool CertificateVerifyDelegate::getBytes(uint8_t* buffer, size_t max, size_t* read, bool* hasMore) {
    base::logMessage(kTag, threadNumber(), " getBytes will wait");
    {
        std::unique_lock<std::mutex> lock(m_dataLock);
        // Example with max 4096: while 1000 bytes are buffered and loading continues, the call
        // waits. If the buffer holds 10000, it returns 4096 with hasMore true. After loading ends
        // with 1000 bytes left, it returns 1000 with hasMore false.
        m_dataCondition.wait(lock, [&] { return !m_hasMoreValue || m_dataValue.size() >= max; });
        size_t n = std::min(m_dataValue.size(), max);
        if (n > 0) {
            std::copy_n(m_dataValue.begin(), n, buffer);
            m_dataValue.erase(m_dataValue.begin(), m_dataValue.begin() + static_cast<long>(n));
        }
        if (read)
            *read = n;
        if (hasMore)
            *hasMore = m_hasMoreValue ? true : !m_dataValue.empty();
    }
    base::logMessage(kTag, threadNumber(), " getBytes returning");
    return true;
}

// A count rather than a flag keeps a signal sent before waitForCompletion from being lost. Each
// wait consumes one signal.
void CertificateVerifyDelegate::signalCompletion() {
    std::lock_guard<std::mutex> lock(m_completionMutex);
    ++m_completionCount;
    m_completionCondition.notify_one();
}

void CertificateVerifyDelegate::waitForCompletion() {
    std::unique_lock<std::mutex> lock(m_completionMutex);
    m_completionCondition.wait(lock, [this] { return m_completionCount > 0; });
    --m_completionCount;
}

bool CertificateVerifyDelegate::m_hasMore() const {
    std::lock_guard<std::mutex> lock(m_dataLock);
    return m_hasMoreValue;
}
// The notify makes a getBytes waiter re-check its condition after the flag changes.
void CertificateVerifyDelegate::setM_hasMore(bool value) {
    std::lock_guard<std::mutex> lock(m_dataLock);
    m_hasMoreValue = value;
    m_dataCondition.notify_all();
}
bool CertificateVerifyDelegate::m_hasResponse() const {
    std::lock_guard<std::mutex> lock(m_responseLock);
    return m_hasResponseValue;
}
// The notify makes a getResponse waiter re-check its condition.
void CertificateVerifyDelegate::setM_hasResponse(bool value) {
    std::lock_guard<std::mutex> lock(m_responseLock);
    m_hasResponseValue = value;
    m_responseCondition.notify_all();
}
bool CertificateVerifyDelegate::m_certificateValid() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_certificateValidValue;
}
void CertificateVerifyDelegate::setM_certificateValid(bool value) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_certificateValidValue = value;
}
bool CertificateVerifyDelegate::wasCanceled() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_wasCanceledValue;
}
void CertificateVerifyDelegate::setWasCanceled(bool value) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_wasCanceledValue = value;
}
std::optional<sys::UrlResponse> CertificateVerifyDelegate::m_response() const {
    std::lock_guard<std::mutex> lock(m_responseLock);
    return m_responseValue;
}
void CertificateVerifyDelegate::setM_response(std::optional<sys::UrlResponse> response) {
    std::lock_guard<std::mutex> lock(m_responseLock);
    m_responseValue = std::move(response);
}
data::Bytes CertificateVerifyDelegate::m_data() const {
    std::lock_guard<std::mutex> lock(m_dataLock);
    return m_dataValue;
}
// Clearing after the move leaves the buffer empty and usable for further data.
data::Bytes CertificateVerifyDelegate::takeData() {
    std::lock_guard<std::mutex> lock(m_dataLock);
    data::Bytes out = std::move(m_dataValue);
    m_dataValue.clear();
    return out;
}
void CertificateVerifyDelegate::setM_data(data::Bytes bytes) {
    std::lock_guard<std::mutex> lock(m_dataLock);
    m_dataValue = std::move(bytes);
    // The notify wakes getBytes, since a replaced buffer may already hold max bytes.
    m_dataCondition.notify_all();
}
std::optional<sys::UrlError> CertificateVerifyDelegate::m_error() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_errorValue;
}
void CertificateVerifyDelegate::setM_error(std::optional<sys::UrlError> error) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_errorValue = std::move(error);
}
const base::CancelFlag* CertificateVerifyDelegate::m_cancelFlag() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_cancelFlagValue;
}
void CertificateVerifyDelegate::setM_cancelFlag(const base::CancelFlag* flag) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_cancelFlagValue = flag;
}
std::vector<data::Bytes> CertificateVerifyDelegate::m_pinnedKeys() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_pinnedKeysValue;
}
void CertificateVerifyDelegate::setM_pinnedKeys(std::vector<data::Bytes> keys) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_pinnedKeysValue = std::move(keys);
}

#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/HttpHandler.h"
#include "data/Bytes.h"
#include "sys/UrlConnection.h"

// The connection delegate of one pinned request: decides the server-trust
// challenge by public-key pinning, collects the response and the body, polls
// the caller's cancel flag and wakes the waiting requester.
class CertificateVerifyDelegate : public sys::UrlConnectionDelegate {
public:
    CertificateVerifyDelegate();
    ~CertificateVerifyDelegate() override;

    // Connection events.
    void checkCancel(sys::UrlConnection& connection);
    void didFailWithError(sys::UrlConnection& connection, const sys::UrlError& error) override;
    bool connectionShouldUseCredentialStorage(sys::UrlConnection& connection) override;
    sys::ChallengeAnswer
    willSendRequestForAuthenticationChallenge(sys::UrlConnection& connection,
                                              sys::AuthenticationChallenge& challenge) override;
    bool willSendRequest(sys::UrlConnection& connection, const std::string& newUrl,
                         const sys::UrlResponse& redirectResponse) override;
    void didReceiveResponse(sys::UrlConnection& connection,
                            const sys::UrlResponse& response) override;
    void didReceiveData(sys::UrlConnection& connection, const uint8_t* bytes,
                        size_t length) override;
    void didSendBodyData(sys::UrlConnection& /*connection*/, int64_t /*written*/,
                         int64_t /*total*/) override {}
    bool willCacheResponse(sys::UrlConnection& connection,
                           const sys::UrlResponse& response) override;
    void didFinishLoading(sys::UrlConnection& connection) override;
    // The cancel flag is polled on every tick as well, so that a request the
    // server keeps silent is still cancelled within moments.
    void connectionTick(sys::UrlConnection& connection) override { checkCancel(connection); }

    // Pull interface: blocks until a response (or the failure) is recorded;
    // empty after a failure.
    std::optional<sys::UrlResponse> getResponse();
    // Blocks until max bytes are buffered or loading has ended; always true.
    bool getBytes(uint8_t* buffer, size_t max, size_t* read, bool* hasMore);

    // The completion semaphore: signalled once when the exchange ends.
    void signalCompletion();
    void waitForCompletion();

    // Accessors (each under the lock that guards the field).
    bool m_hasMore() const;
    void setM_hasMore(bool value);
    bool m_hasResponse() const;
    void setM_hasResponse(bool value);
    bool m_certificateValid() const;
    void setM_certificateValid(bool value);
    bool wasCanceled() const;
    void setWasCanceled(bool value);
    std::optional<sys::UrlResponse> m_response() const;
    void setM_response(std::optional<sys::UrlResponse> response);
    data::Bytes m_data() const;
    // Moves the collected body out (the request routine's final take).
    data::Bytes takeData();
    void setM_data(data::Bytes bytes);
    std::optional<sys::UrlError> m_error() const;
    void setM_error(std::optional<sys::UrlError> error);
    const base::CancelFlag* m_cancelFlag() const;
    void setM_cancelFlag(const base::CancelFlag* flag);
    std::vector<data::Bytes> m_pinnedKeys() const;
    void setM_pinnedKeys(std::vector<data::Bytes> keys);

    // The kernel number of the calling thread, the prefix of most log lines.
    static long threadNumber();

private:
    mutable std::mutex m_stateMutex; // flags, error, cancel flag and keys
    bool m_hasMoreValue = true;
    bool m_hasResponseValue = false;
    bool m_certificateValidValue = false;
    bool m_wasCanceledValue = false;
    mutable std::mutex m_responseLock;
    std::condition_variable m_responseCondition;
    std::optional<sys::UrlResponse> m_responseValue;
    mutable std::mutex m_dataLock;
    std::condition_variable m_dataCondition;
    data::Bytes m_dataValue;
    std::optional<sys::UrlError> m_errorValue;
    // The completion semaphore, as a count under a mutex.
    std::mutex m_completionMutex;
    std::condition_variable m_completionCondition;
    int m_completionCount = 0;
    const base::CancelFlag* m_cancelFlagValue = nullptr;
    std::vector<data::Bytes> m_pinnedKeysValue;
};

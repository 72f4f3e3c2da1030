#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/Bytes.h"

namespace sys {

// URL loading over libcurl (OpenSSL backend). A request is never answered
// from a cache and nothing is stored in one.

// The domain of every UrlError.
inline constexpr const char kUrlErrorDomain[] = "NSURLErrorDomain";
// The authentication method of a server-trust challenge.
inline constexpr const char kAuthenticationMethodServerTrust[] =
    "NSURLAuthenticationMethodServerTrust";

// URL error codes of the domain above.
enum UrlErrorCode : int {
    kUrlErrorUnknown = -1,
    kUrlErrorCancelled = -999,
    kUrlErrorBadUrl = -1000,
    kUrlErrorTimedOut = -1001,
    kUrlErrorUnsupportedUrl = -1002,
    kUrlErrorCannotFindHost = -1003,
    kUrlErrorCannotConnectToHost = -1004,
    kUrlErrorNetworkConnectionLost = -1005,
    kUrlErrorHttpTooManyRedirects = -1007,
    kUrlErrorBadServerResponse = -1011,
    kUrlErrorUserCancelledAuthentication = -1012,
    kUrlErrorUserAuthenticationRequired = -1013,
    kUrlErrorCannotDecodeContentData = -1016,
    kUrlErrorRequiresSecureConnection = -1022,
    kUrlErrorDataLengthExceedsMaximum = -1103,
    kUrlErrorSecureConnectionFailed = -1200,
    kUrlErrorServerCertificateUntrusted = -1202,
    kUrlErrorClientCertificateRejected = -1205,
    kUrlErrorCannotWriteToFile = -3003,
};

// The URL error code for a libcurl result (CURLcode); 0 for success.
int urlErrorCodeForCurlResult(int curlCode);

// Headers as name and value, in order.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The body limit of a request that sets none of its own.
inline constexpr uint64_t kDefaultMaxBodyBytes = 64ull << 20;
// The most header bytes one exchange accepts (all responses together).
inline constexpr uint64_t kMaxHeaderBytes = 256ull << 10;

// One request.
struct UrlRequest {
    std::string url;                          // absolute http or https URL
    std::string method = "GET";               // GET, POST, PUT or DELETE
    HeaderList headers;                       // names are unique, compared without regard to case
    data::Bytes body;                         // sent as it stands
    std::chrono::milliseconds timeout{60000}; // idle time before the request fails
    // Time from start to the end of the whole exchange, redirects included:
    // a server that keeps the connection busy with a trickle of bytes still
    // cannot hold it longer.
    std::chrono::milliseconds deadline{300000};
    // The largest body accepted. A longer answer (announced or received) ends
    // the exchange with kUrlErrorDataLengthExceedsMaximum before more than
    // this many bytes reach the delegate.
    uint64_t maxBodyBytes = kDefaultMaxBodyBytes;

    // The value of a header, "" when absent.
    std::string header(const std::string& name) const;
    // Whether the header is there.
    bool hasHeader(const std::string& name) const;
    // Sets the header, replacing its value when it is there.
    void setHeader(const std::string& name, const std::string& value);
    // Appends to an existing value with a comma, else adds the header.
    void addHeaderValue(const std::string& name, const std::string& value);
};

// The answer's head.
struct UrlResponse {
    std::string url;    // the URL that answered
    int statusCode = 0; // the HTTP status
    HeaderList headers; // as received, names in the server's letter case
};

// Why an exchange failed.
struct UrlError {
    int code = 0;            // a UrlErrorCode
    std::string domain;      // kUrlErrorDomain
    std::string description; // for the log
};

// One certificate of a server chain.
struct TrustCertificate {
    data::Bytes der;           // the whole certificate
    data::Bytes publicKeyInfo; // its SubjectPublicKeyInfo, DER
};

// The server's chain during a TLS handshake, for trust evaluation.
class ServerTrust {
public:
    virtual ~ServerTrust() = default;
    // Verifies the presented chain up to a trust anchor (system store plus
    // the platform context's trust anchor files) for TLS server use, and that the
    // leaf is valid for the host. After a successful evaluation certificates()
    // is the verified chain, leaf first, anchor last.
    virtual bool evaluate(std::string* reason = nullptr) = 0;
    // The chain, leaf first: as the server presented it until evaluate()
    // has succeeded.
    virtual const std::vector<TrustCertificate>& certificates() const = 0;
    // The host the connection was made to.
    virtual const std::string& host() const = 0;
};

// What the delegate is asked to decide during a TLS handshake.
struct AuthenticationChallenge {
    std::string authenticationMethod;   // kAuthenticationMethodServerTrust
    ServerTrust* serverTrust = nullptr; // the chain to judge
};

// The delegate's decision on a challenge.
enum class ChallengeAnswer {
    UseCredential,          // accept the server
    Cancel,                 // fail the handshake
    PerformDefaultHandling, // accept when the standard evaluation succeeds
};

class UrlConnection;

// Events of one connection, delivered one at a time on its worker thread.
class UrlConnectionDelegate {
public:
    virtual ~UrlConnectionDelegate() = default;
    // A redirect to newUrl; false ends the exchange with the redirect response.
    virtual bool willSendRequest(UrlConnection& /*connection*/, const std::string& /*newUrl*/,
                                 const UrlResponse& /*redirectResponse*/) {
        return true;
    }
    // Decides a TLS server-trust challenge; by default the standard
    // evaluation decides.
    virtual ChallengeAnswer
    willSendRequestForAuthenticationChallenge(UrlConnection& /*connection*/,
                                              AuthenticationChallenge& /*challenge*/) {
        return ChallengeAnswer::PerformDefaultHandling;
    }
    // Whether stored credentials may be used; none are by default.
    virtual bool connectionShouldUseCredentialStorage(UrlConnection& /*connection*/) {
        return false;
    }
    // The head of the final answer (after redirects) has arrived.
    virtual void didReceiveResponse(UrlConnection& connection, const UrlResponse& response) = 0;
    // The next bytes of the body.
    virtual void didReceiveData(UrlConnection& connection, const uint8_t* bytes, size_t length) = 0;
    // How much of the request's body has been sent.
    virtual void didSendBodyData(UrlConnection& /*connection*/, int64_t /*written*/,
                                 int64_t /*total*/) {}
    // Whether the response may be cached; nothing is ever cached either way.
    virtual bool willCacheResponse(UrlConnection& /*connection*/, const UrlResponse& /*response*/) {
        return false;
    }
    // The exchange failed; no further event follows.
    virtual void didFailWithError(UrlConnection& connection, const UrlError& error) = 0;
    // The exchange is complete; no further event follows.
    virtual void didFinishLoading(UrlConnection& connection) = 0;
    // Called about every 100 ms while the exchange runs, whether or not
    // anything arrives, so that a delegate can act on its own state (a cancel
    // request) without waiting for the server.
    virtual void connectionTick(UrlConnection& /*connection*/) {}
};

namespace detail {
struct Transfer;
}

// One exchange on a private worker thread.
class UrlConnection {
public:
    // Whether the request has an http or https URL that parses.
    static bool canHandleRequest(const UrlRequest& request);
    // Created not started; null when the request cannot be handled.
    static std::unique_ptr<UrlConnection> create(const UrlRequest& request,
                                                 std::shared_ptr<UrlConnectionDelegate> delegate);

    ~UrlConnection(); // cancels and waits for the worker
    UrlConnection(const UrlConnection&) = delete;
    UrlConnection& operator=(const UrlConnection&) = delete;

    // Starts the worker thread (once).
    void start();
    // Ends the exchange within about 100 ms, whatever the server does; the
    // delegate gets no further events. Safe from any thread.
    void cancel();
    // Whether cancel() was called.
    bool isCancelled() const { return m_cancelled.load(); }
    // The absolute URL of the current request (changes on redirects).
    std::string currentUrl() const;

    // Runs the exchange on the calling thread (used by start and by
    // sendSynchronousRequest).
    void run();

private:
    // One request of the exchange and what carries over to the redirect
    // after it; both complete in UrlConnection.cpp only.
    struct Exchange;
    enum class RedirectStep { Follow, Deliver, Stop };

    UrlConnection(const UrlRequest& request, std::shared_ptr<UrlConnectionDelegate> delegate);
    // Runs one request; nothing when no transfer could be made, else curl's
    // result, with the redirect's target in redirectUrl.
    std::optional<int> runOneRequest(Exchange& exchange, detail::Transfer& t,
                                     std::string& redirectUrl);
    // Asks the delegate about a redirect and, when it is to be followed,
    // turns the exchange to its target.
    RedirectStep takeRedirect(Exchange& exchange, const UrlResponse& response,
                              const std::string& redirectUrl, int redirects);
    // Reports the failure unless the exchange was cancelled.
    void fail(const UrlError& error);

    UrlRequest m_request;
    std::shared_ptr<UrlConnectionDelegate> m_delegate;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_started{false};
    mutable std::mutex m_urlMutex;
    std::string m_currentUrl;
    std::thread m_worker;
};

// A plain exchange on the calling thread: the standard trust evaluation
// decides https. hasData is false only when the exchange failed.
struct SynchronousResult {
    bool hasData = false;     // whether the exchange completed
    data::Bytes data;         // the body
    bool hasResponse = false; // whether an answer's head arrived
    UrlResponse response;     // that head
    bool hasError = false;    // whether the exchange failed
    UrlError error;           // why
};
// Sends the request and waits for the whole answer.
SynchronousResult sendSynchronousRequest(const UrlRequest& request);

// Whether a file can serve as a trust anchor of the platform context: a PEM
// file that holds at least one certificate.
bool readsAsTrustAnchor(const std::string& pemFile);

// Sets up the transfer and TLS libraries once per process. Their global
// set-up is not thread safe, and its exit-time clean-up runs in reverse order
// of registration, so a program that keeps transfers running until static
// destruction calls this on its main thread before starting them.
void initializeUrlLoading();
// The system's certificate store is trusted besides the anchors unless the
// platform context's useSystemTrustStore is off.

} // namespace sys

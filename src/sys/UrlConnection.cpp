/*
 * Runs HTTP and HTTPS requests with libcurl and reports progress to a UrlConnectionDelegate.
 * UrlConnection uses a worker thread, while sendSynchronousRequest runs on the caller's thread.
 * run drives one exchange: each hop fills a Transfer that curl's header, body, progress and
 * certificate callbacks update, and performPolling pumps it through a multi handle. Redirects are
 * followed by hand through takeRedirect, with method, body, deadline and header budget carried in
 * the Exchange. Server certificates go through onVerify, where the delegate may answer the
 * challenge before evaluation against a trust store built from the platform context. An atomic
 * cancel flag is checked around each delegate call.
 */
#include "sys/UrlConnection.h"

#include "sys/ProxyResolver.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "sys/PlatformContext.h"
#include "sys/Text.h"

namespace sys {
namespace {

// Compares header names without regard to case. Bytes are taken as unsigned char so that tolower
// never receives a negative value.
bool equalsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

void globalInit() {
    static std::once_flag once;
    // curl_global_init runs once per process however many threads use this file. canHandleRequest,
    // run and initializeUrlLoading call globalInit first.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ---- trust store -----------------------------------------------------------

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
struct StoreDeleter {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using X509Ptr = std::shared_ptr<X509>;
using StorePtr = std::shared_ptr<X509_STORE>;

// Every certificate of a PEM file; none when it cannot be read.
std::vector<X509Ptr> readCertificates(const std::string& pemFile) {
    std::vector<X509Ptr> found;
    // Mode "re" opens the file read-only with close-on-exec.
    FILE* file = std::fopen(pemFile.c_str(), "re");
    if (!file)
        return found;
    // Reads until PEM_read_X509 fails, which happens at end of file as well as on bad data. Each
    // certificate is owned by a shared_ptr that frees it.
    while (X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr))
        found.emplace_back(cert, X509Deleter());
    std::fclose(file);
    // The loop's final failed read leaves an entry on OpenSSL's error queue. Clearing it keeps a
    // later, unrelated error check from seeing it.
    ERR_clear_error();
    return found;
}

// The trust store of the platform context in force. Building one reads the
// system's store, so the last one built is kept while the context asks for
// the same anchors.
StorePtr trustStore() {
    struct Built {
        std::mutex mutex;
        bool useSystemStore = true;
        std::vector<std::string> anchorFiles;
        StorePtr store;
    };
    // Allocated once and never freed, so the cached store outlives static destruction while
    // transfers may still be running.
    static Built* const built = new Built(); // used by transfers until exit
    const std::shared_ptr<const PlatformContext> context = platformContext();
    std::lock_guard<std::mutex> lock(built->mutex);
    // The cache is hit only when both the system-store flag and the anchor file list match, order
    // included.
    if (built->store && built->useSystemStore == context->useSystemTrustStore &&
        built->anchorFiles == context->trustAnchorFiles)
        return built->store;
    // A changed context builds a fresh store. Holders of the previous shared_ptr keep that store
    // alive until they drop it.
    X509_STORE* store = X509_STORE_new();
    // Failure returns an empty pointer, which verify reports as "no trust store". The cached entry
    // is left as it was.
    if (!store)
        return {};
    if (context->useSystemTrustStore)
        X509_STORE_set_default_paths(store);
    for (const std::string& file : context->trustAnchorFiles) {
        // X509_STORE_add_cert takes its own reference, so the shared_ptr freeing its copy at the
        // end of this loop leaves the anchor in the store.
        for (const X509Ptr& anchor : readCertificates(file))
            X509_STORE_add_cert(store, anchor.get());
    }
    built->store = StorePtr(store, StoreDeleter());
    built->useSystemStore = context->useSystemTrustStore;
    built->anchorFiles = context->trustAnchorFiles;
    return built->store;
}

data::Bytes derOf(X509* cert) {
    data::Bytes out;
    // Encodes in two passes. The null-output call only measures the length; the second call writes
    // into the sized buffer and advances p past it.
    int length = i2d_X509(cert, nullptr);
    if (length <= 0)
        return out;
    out.resize(static_cast<size_t>(length));
    unsigned char* p = out.data();
    i2d_X509(cert, &p);
    return out;
}

// Produces the certificate's SubjectPublicKeyInfo, DER-encoded in the same two passes as derOf.
// The result is empty when there is no key or encoding fails.
data::Bytes publicKeyInfoOf(X509* cert) {
    data::Bytes out;
    X509_PUBKEY* key = X509_get_X509_PUBKEY(cert);
    if (!key)
        return out;
    int length = i2d_X509_PUBKEY(key, nullptr);
    if (length <= 0)
        return out;
    out.resize(static_cast<size_t>(length));
    unsigned char* p = out.data();
    i2d_X509_PUBKEY(key, &p);
    return out;
}

TrustCertificate trustCertificate(X509* cert) {
    return TrustCertificate{derOf(cert), publicKeyInfoOf(cert)};
}

// A ServerTrust view of one handshake. The chain starts as the leaf plus the peer's other
// certificates, and a successful verify replaces it with the chain OpenSSL built up to an anchor.
// The leaf and the untrusted stack are borrowed from the handshake context, so an instance must
// not outlive onVerify.
class OpenSslServerTrust : public ServerTrust {
public:
    OpenSslServerTrust(X509_STORE_CTX* handshake, std::string host) : m_host(std::move(host)) {
        m_leaf = X509_STORE_CTX_get0_cert(handshake);
        m_untrusted = X509_STORE_CTX_get0_untrusted(handshake);
        if (m_leaf)
            m_chain.push_back(trustCertificate(m_leaf));
        for (int i = 0; m_untrusted && i < sk_X509_num(m_untrusted); ++i) {
            X509* cert = sk_X509_value(m_untrusted, i);
            // The leaf may also appear in the untrusted list. It is skipped there so the chain
            // lists it once.
            if (cert != m_leaf)
                m_chain.push_back(trustCertificate(cert));
        }
    }

    bool evaluate(std::string* reason) override {
        // Evaluation runs once; later calls replay the cached verdict and reason.
        if (m_evaluated) {
            if (reason)
                *reason = m_reason;
            return m_trusted;
        }
        m_evaluated = true;
        m_trusted = verify();
        if (reason)
            *reason = m_reason;
        return m_trusted;
    }

    const std::vector<TrustCertificate>& certificates() const override { return m_chain; }
    const std::string& host() const override { return m_host; }

private:
    bool verify() {
        if (!m_leaf) {
            m_reason = "no server certificate";
            return false;
        }
        StorePtr store = trustStore();
        if (!store) {
            m_reason = "no trust store";
            return false;
        }
        X509_STORE_CTX* context = X509_STORE_CTX_new();
        if (!context) {
            m_reason = "out of memory";
            return false;
        }
        bool ok = false;
        if (X509_STORE_CTX_init(context, store.get(), m_leaf, m_untrusted) == 1) {
            // Applies OpenSSL's defaults and purpose for TLS server certificates.
            X509_STORE_CTX_set_default(context, "ssl_server");
            X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
            std::string host = m_host;
            // A bracketed IPv6 literal such as "[::1]" is unwrapped to "::1" before matching.
            if (host.size() > 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            // When the host parses as an IP literal, it is matched against the certificate's IP
            // addresses. Otherwise it is checked as a DNS name, and a wildcard may only stand for
            // a whole label.
            if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
                X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
                X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
            }
            ok = X509_verify_cert(context) == 1;
            if (ok) {
                STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
                std::vector<TrustCertificate> verified;
                for (int i = 0; chain && i < sk_X509_num(chain); ++i)
                    verified.push_back(trustCertificate(sk_X509_value(chain, i)));
                // After success, certificates() reports the verified chain instead of what the
                // server sent.
                m_chain = std::move(verified);
            } else {
                // On failure, reason carries OpenSSL's text for the verification error.
                m_reason = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context));
            }
        } else {
            m_reason = "cannot initialise verification";
        }
        X509_STORE_CTX_free(context);
        return ok;
    }

    std::string m_host;
    X509* m_leaf = nullptr;
    STACK_OF(X509) * m_untrusted = nullptr;
    std::vector<TrustCertificate> m_chain;
    bool m_evaluated = false;
    bool m_trusted = false;
    std::string m_reason;
};

// Returns the host as curl's URL parser sees it. The result is empty when the URL does not parse
// or has no host.
std::string hostOfUrl(const std::string& url) {
    std::string host;
    CURLU* handle = curl_url();
    if (!handle)
        return host;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* part = nullptr;
        if (curl_url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
            host = part;
            curl_free(part);
        }
    }
    curl_url_cleanup(handle);
    return host;
}

std::string schemeOfUrl(const std::string& url) {
    std::string scheme;
    CURLU* handle = curl_url();
    if (!handle)
        return scheme;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* part = nullptr;
        if (curl_url_get(handle, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part) {
            scheme = part;
            curl_free(part);
        }
    }
    curl_url_cleanup(handle);
    for (auto& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

// HTTP/2 and HTTP/3 send header names in lower case; they are reported in
// their usual form ("content-type" -> "Content-Type"), as for HTTP/1.x.
std::string canonicalHeaderName(const std::string& name) {
    std::string out = name;
    bool upper = true;
    for (auto& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        // Upper-cases the first letter and each letter after '-', and lower-cases the rest:
        // "x-request-id" becomes "X-Request-Id".
        c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
        upper = c == '-';
    }
    return out;
}

bool isRedirectStatus(long status) {
    // Only these codes, and only when a Location header is present, count as redirects in
    // onHeader. Codes such as 300 or 304 are delivered as ordinary responses.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// ---- one transfer ------------------------------------------------------------

constexpr int kMaxRedirects = 16;

} // namespace

// The state of one request, shared with curl's callbacks.
struct detail::Transfer {
    UrlConnection* connection = nullptr;
    UrlConnectionDelegate* delegate = nullptr;
    // Points at the connection's cancel flag. Every callback reads it, so a cancel from another
    // thread ends the transfer at the next callback.
    const std::atomic<bool>* cancelled = nullptr;
    std::string url;
    std::string host;
    std::chrono::milliseconds timeout{0};
    // An absolute end shared by the whole exchange, while timeout is the idle limit measured from
    // lastActivity.
    std::chrono::steady_clock::time_point deadline;
    uint64_t maxBodyBytes = 0;

    CURL* curl = nullptr;
    bool inHeaders = false;
    bool lowerCaseNames = false; // the response is HTTP/2 or later
    UrlResponse pending;         // the response whose headers are being read
    bool responseDelivered = false;
    bool redirect = false;
    bool timedOut = false;
    bool deadlinePassed = false;
    bool tooLarge = false;
    bool headersTooLarge = false;
    uint64_t bodyBytes = 0;
    // Points into the Exchange, so kMaxHeaderBytes counts every response of the exchange,
    // including interim and redirect ones.
    uint64_t* headerBytes = nullptr; // shared by the redirects of one exchange
    bool challengeCancelled = false;
    bool trustFailed = false;
    std::chrono::steady_clock::time_point lastActivity;
    // Both start at -1 until the first progress callback. That first call records a baseline
    // without telling the delegate about sent bytes.
    curl_off_t lastDown = -1, lastUp = -1;

    bool isCancelled() const { return cancelled->load(); }
};

namespace {

using detail::Transfer;

// At most one delivery per Transfer, whichever of onHeader, onBody or run gets there first. A
// cancelled transfer marks the response delivered without telling the delegate.
void deliverResponse(Transfer& t) {
    if (t.responseDelivered)
        return;
    t.responseDelivered = true;
    if (!t.isCancelled())
        t.delegate->didReceiveResponse(*t.connection, t.pending);
}

size_t onHeader(char* buffer, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t length = size * count;
    // Returning a count other than the one given makes curl abort the transfer. Cancellation and
    // the header limit both end the transfer this way.
    if (t.isCancelled())
        return 0;
    t.lastActivity = std::chrono::steady_clock::now();
    *t.headerBytes += length;
    if (*t.headerBytes > kMaxHeaderBytes) {
        t.headersTooLarge = true;
        return 0;
    }
    std::string line(buffer, length);
    // A status line starts a new response and discards the headers of any previous one, such as an
    // interim or redirect response. Status lines other than HTTP/1.x mark names as lower-case.
    if (line.rfind("HTTP/", 0) == 0) {
        t.pending = UrlResponse();
        t.pending.url = t.url;
        t.inHeaders = true;
        t.redirect = false;
        t.lowerCaseNames = line.rfind("HTTP/1", 0) != 0;
        return length;
    }
    std::string text = trimWhitespace(line);
    if (text.empty()) {
        // A blank line ends a header block; a blank line outside a block is ignored.
        if (!t.inHeaders)
            return length;
        t.inHeaders = false;
        long status = 0;
        curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
        t.pending.statusCode = static_cast<int>(status);
        if (status >= 100 && status < 200)
            return length; // interim response; the real one follows
        // A 1xx status keeps its headers only until the next status line resets pending.
        bool hasLocation =
            std::any_of(t.pending.headers.begin(), t.pending.headers.end(),
                        [](const auto& h) { return equalsNoCase(h.first, "Location"); });
        // A redirect is not delivered here. run decides through takeRedirect whether it becomes
        // the answer, and onBody discards its body.
        if (isRedirectStatus(status) && hasLocation) {
            t.redirect = true;
            return length;
        }
        deliverResponse(t);
        return length;
    }
    size_t colon = text.find(':');
    // Lines without a name are skipped. Only the first colon splits, so a value may contain
    // further colons, as in "Host: a:8080".
    if (t.inHeaders && colon != std::string::npos && colon > 0) {
        std::string name = trimWhitespace(text.substr(0, colon));
        if (t.lowerCaseNames)
            name = canonicalHeaderName(name);
        t.pending.headers.emplace_back(std::move(name), trimWhitespace(text.substr(colon + 1)));
    }
    return length;
}

size_t onBody(char* buffer, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t length = size * count;
    if (t.isCancelled())
        return 0;
    t.lastActivity = std::chrono::steady_clock::now();
    // The body of a redirect is read and discarded so that the transfer can finish normally.
    if (t.redirect)
        return length;
    // Checked before the bytes are handed on: the delegate never holds more
    // than the limit, however long the server goes on.
    if (length > t.maxBodyBytes - t.bodyBytes) {
        // bodyBytes never exceeds maxBodyBytes, so the subtraction cannot wrap. With a limit of 10
        // and 8 bytes held, a 3-byte chunk trips this check and none of it is delivered.
        t.tooLarge = true;
        return 0;
    }
    t.bodyBytes += length;
    // The response goes out before the first body bytes, so the delegate sees the response before
    // any data.
    deliverResponse(t);
    // Checked again after each delegate call, since the delegate may have cancelled.
    if (t.isCancelled())
        return 0;
    if (length > 0)
        t.delegate->didReceiveData(*t.connection, reinterpret_cast<const uint8_t*>(buffer), length);
    return t.isCancelled() ? 0 : length;
}

// Whether the deadline or the idle timeout has passed at `now`; sets the flag
// that tells which, the deadline taking precedence as in the error report.
bool timeLimitPassed(Transfer& t, std::chrono::steady_clock::time_point now) {
    if (now >= t.deadline) {
        t.deadlinePassed = true;
        return true;
    }
    // Measures idle time. For example, with a 30 s timeout and the last activity 31 s ago, this
    // trips even when the deadline is still far off.
    if (now - t.lastActivity > t.timeout) {
        t.timedOut = true;
        return true;
    }
    return false;
}

int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.isCancelled())
        return 1;
    auto now = std::chrono::steady_clock::now();
    // Only a change in the counts counts as activity, because curl also calls this while nothing
    // moves.
    if (dlnow != t.lastDown || ulnow != t.lastUp) {
        // Reports the bytes sent since the previous report along with the running total. The first
        // upload report only sets the baseline.
        if (ulnow != t.lastUp && t.lastUp >= 0)
            t.delegate->didSendBodyData(*t.connection, ulnow - t.lastUp, ulnow);
        t.lastDown = dlnow;
        t.lastUp = ulnow;
        t.lastActivity = now;
    }
    // Returning non-zero aborts the transfer with CURLE_ABORTED_BY_CALLBACK. The flag set by
    // timeLimitPassed lets errorOfTransfer report a timeout instead of a cancel.
    return timeLimitPassed(t, now) ? 1 : 0;
}

// Runs the transfer through a multi handle so that the loop regains control
// at least every 100 ms: cancellation, the idle timeout and the deadline are
// then acted on promptly even while the server sends nothing at all.
CURLcode performPolling(CURL* curl, Transfer& t) {
    constexpr auto kTick = std::chrono::milliseconds(100);
    CURLM* multi = curl_multi_init();
    if (!multi)
        return CURLE_OUT_OF_MEMORY;
    // A failure to add the handle is reported as out of memory, as is a failure of
    // curl_multi_init.
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_OUT_OF_MEMORY;
    }
    CURLcode result = CURLE_OK;
    bool finished = false;
    // The first tick comes before anything is sent: a cancel request made
    // before the start ends the exchange at once.
    t.delegate->connectionTick(*t.connection);
    if (t.isCancelled()) {
        curl_multi_remove_handle(multi, curl);
        curl_multi_cleanup(multi);
        return CURLE_ABORTED_BY_CALLBACK;
    }
    auto lastTick = std::chrono::steady_clock::now();
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        int left = 0;
        // Drains every completion message; only this easy handle's result is kept.
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
                result = message->data.result;
                finished = true;
            }
        }
        // If nothing is running and no DONE message arrived, the result stays CURLE_OK.
        if (finished || running == 0)
            break;
        auto now = std::chrono::steady_clock::now();
        // The delegate gets a tick at most once per kTick, not on every pass of the loop.
        if (now - lastTick >= kTick) {
            lastTick = now;
            t.delegate->connectionTick(*t.connection);
        }
        if (t.isCancelled()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // Limits are checked here as well as in onProgress, so they apply even when curl makes no
        // callback.
        if (timeLimitPassed(t, now)) {
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        // Waits for socket activity for up to one tick before performing again.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(kTick.count()), nullptr);
    }
    // Only detaches the easy handle. runOneRequest still reads its redirect URL and frees it
    // afterwards.
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return result;
}

// Replaces OpenSSL's chain verification for the TLS context. The delegate sees the server trust
// first and may accept it, cancel, or leave it to evaluate against the trust store. Returning 0
// fails the handshake.
int onVerify(X509_STORE_CTX* context, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.isCancelled())
        return 0;
    OpenSslServerTrust trust(context, t.host);
    // trust lives in this stack frame, so the challenge's pointer is valid only during the
    // delegate call.
    AuthenticationChallenge challenge{kAuthenticationMethodServerTrust, &trust};
    ChallengeAnswer answer =
        t.delegate->willSendRequestForAuthenticationChallenge(*t.connection, challenge);
    // Time spent in the delegate does not count toward the idle timeout.
    t.lastActivity = std::chrono::steady_clock::now();
    if (t.isCancelled())
        return 0;
    switch (answer) {
    case ChallengeAnswer::UseCredential:
        // UseCredential ends verification as accepted without calling evaluate.
        return 1;
    case ChallengeAnswer::Cancel:
        t.challengeCancelled = true;
        return 0;
    case ChallengeAnswer::PerformDefaultHandling:
        break;
    }
    if (trust.evaluate(nullptr))
        return 1;
    // This flag lets errorOfTransfer name the certificate problem instead of curl's generic TLS
    // error.
    t.trustFailed = true;
    return 0;
}

CURLcode onSslContext(CURL*, void* sslContext, void* user) {
    // curl calls this while setting up a TLS context. user is the Transfer, so onVerify reaches
    // this request's delegate.
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), onVerify, user);
    return CURLE_OK;
}

} // namespace

// ---- request helpers -----------------------------------------------------------

std::string UrlRequest::header(const std::string& name) const {
    // The first match wins and names are compared without case. An absent header gives an empty
    // string, the same as a header set to empty.
    for (const auto& [key, value] : headers)
        if (equalsNoCase(key, name))
            return value;
    return {};
}

bool UrlRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return equalsNoCase(h.first, name); });
}

void UrlRequest::setHeader(const std::string& name, const std::string& value) {
    for (auto& [key, old] : headers)
        if (equalsNoCase(key, name)) {
            // Only the first match is replaced; later duplicates stay as they are.
            old = value;
            return;
        }
    headers.emplace_back(name, value);
}

void UrlRequest::addHeaderValue(const std::string& name, const std::string& value) {
    for (auto& [key, old] : headers)
        if (equalsNoCase(key, name)) {
            // Appends to the first match with a comma and no space, so "gzip" plus "br" gives
            // "gzip,br".
            old += ",";
            old += value;
            return;
        }
    headers.emplace_back(name, value);
}

// Maps a curl result to the URL error codes. CURLE_OK gives 0, and codes not listed give
// kUrlErrorUnknown.
int urlErrorCodeForCurlResult(int code) {
    switch (static_cast<CURLcode>(code)) {
    case CURLE_OK:
        return 0;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_NOT_BUILT_IN:
        return kUrlErrorUnsupportedUrl;
    case CURLE_URL_MALFORMAT:
        return kUrlErrorBadUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
        return kUrlErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
    case CURLE_NO_CONNECTION_AVAILABLE:
    case CURLE_PROXY:
        return kUrlErrorCannotConnectToHost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP3:
        return kUrlErrorBadServerResponse;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_AGAIN:
    case CURLE_SEND_FAIL_REWIND:
        return kUrlErrorNetworkConnectionLost;
    case CURLE_WRITE_ERROR:
        return kUrlErrorCannotWriteToFile;
    case CURLE_OPERATION_TIMEDOUT:
        return kUrlErrorTimedOut;
    case CURLE_ABORTED_BY_CALLBACK:
        return kUrlErrorCancelled;
    case CURLE_TOO_MANY_REDIRECTS:
        return kUrlErrorHttpTooManyRedirects;
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
        return kUrlErrorUserAuthenticationRequired;
    case CURLE_BAD_CONTENT_ENCODING:
        return kUrlErrorCannotDecodeContentData;
    case CURLE_FILESIZE_EXCEEDED:
        return kUrlErrorDataLengthExceedsMaximum;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
        return kUrlErrorSecureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return kUrlErrorServerCertificateUntrusted;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CLIENTCERT:
        return kUrlErrorClientCertificateRejected;
    default:
        return kUrlErrorUnknown;
    }
}

// ---- connection ------------------------------------------------------------------

bool UrlConnection::canHandleRequest(const UrlRequest& request) {
    globalInit();
    std::string scheme = schemeOfUrl(request.url);
    // Requires both an http or https scheme and a non-empty host. A URL that curl cannot parse
    // yields an empty scheme and is refused.
    return (scheme == "http" || scheme == "https") && !hostOfUrl(request.url).empty();
}

std::unique_ptr<UrlConnection>
UrlConnection::create(const UrlRequest& request, std::shared_ptr<UrlConnectionDelegate> delegate) {
    // A null delegate or an unusable URL gives nullptr instead of a connection.
    if (!delegate || !canHandleRequest(request))
        return nullptr;
    return std::unique_ptr<UrlConnection>(new UrlConnection(request, std::move(delegate)));
}

UrlConnection::UrlConnection(const UrlRequest& request,
                             std::shared_ptr<UrlConnectionDelegate> delegate)
    : m_request(request), m_delegate(std::move(delegate)), m_currentUrl(request.url) {}

UrlConnection::~UrlConnection() {
    // Cancels and then joins, so the worker has finished before the members it uses are destroyed.
    cancel();
    if (m_worker.joinable())
        m_worker.join();
}

void UrlConnection::start() {
    // The exchange makes start idempotent across threads: only the first call creates the worker.
    if (m_started.exchange(true))
        return;
    m_worker = std::thread([this] { run(); });
}

void UrlConnection::cancel() {
    // Only sets the flag. The worker notices it at its next check, which comes at least once per
    // tick while performPolling waits, and then stops without reporting a failure.
    m_cancelled.store(true);
}

std::string UrlConnection::currentUrl() const {
    // The lock is needed because takeRedirect writes m_currentUrl on the worker thread.
    std::lock_guard<std::mutex> lock(m_urlMutex);
    return m_currentUrl;
}

// What carries over from one request of an exchange to the redirect after it.
struct UrlConnection::Exchange {
    std::string method;
    data::Bytes body;
    std::string url;
    // Set once from the original URL. An exchange that began on https may only be redirected to
    // https.
    bool httpsOnly = false;
    // One deadline covers the original request and all its redirects.
    std::chrono::steady_clock::time_point deadline;
    uint64_t headerBytes = 0; // shared by the redirects of one exchange
};

namespace {

curl_slist* requestHeaders(const UrlRequest& request) {
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // An empty "Expect:" entry suppresses curl's own Expect header for request bodies.
    return curl_slist_append(headers, "Expect:");
}

void setMethod(CURL* curl, const std::string& method, const data::Bytes& body) {
    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST" || method == "PUT") {
        // PUT is sent as a POST with its verb replaced, so the body goes out from memory the same
        // way.
        if (method == "PUT")
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // curl does not copy POSTFIELDS, so exchange.body must stay unchanged until the transfer
        // ends. An empty body still passes a non-null pointer so that zero bytes are sent from
        // memory.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS,
                         body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
    } else if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        // Other methods are sent as given, and no body is set for them here.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

// The proxy of a request as the system's settings choose it (the
// environment's proxy variables, the desktop's settings, a proxy
// auto-configuration script): the first of libproxy's answers that the
// transfer can use; "" for a direct connection, which is also what a
// resolver that gives nothing usable means.
std::string proxyForUrl(const std::string& url) {
    // Proxy schemes that curl can use; other answers from the resolver are passed over.
    static const char* const kUsable[] = {"http://",    "https://",  "socks4://",
                                          "socks4a://", "socks5://", "socks5h://"};
    for (const std::string& proxy : proxiesForUrl(url)) {
        // A direct answer that comes before any usable proxy means no proxy, so the resolver's
        // order decides.
        if (proxy.rfind("direct://", 0) == 0)
            return std::string();
        for (const char* scheme : kUsable)
            if (proxy.rfind(scheme, 0) == 0)
                return proxy;
    }
    return std::string();
}

// Every option of one request: the callbacks into `t`, the limits, the
// system's proxy and our own certificate verification.
void configureTransfer(CURL* curl, Transfer& t, curl_slist* headers, uint64_t maxBodyBytes) {
    // curl copies string options, so the temporary proxy string below need not outlive this call.
    curl_easy_setopt(curl, CURLOPT_URL, t.url.c_str());
    // Set always: an empty proxy also keeps curl from reading the proxy
    // variables on its own, which the resolver has already taken into account.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxyForUrl(t.url).c_str());
    // A proxy's answer to the tunnel request is no response of the server.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Only http and https are allowed; takeRedirect checks each redirect target again.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals, which are process-wide, for its timeouts.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // run follows redirects, not curl, so the delegate can approve each hop and takeRedirect can
    // rewrite the method.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    // Every callback receives the same Transfer, which lives on run's stack for the whole request.
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // Progress reporting must be enabled for onProgress to be called.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // The idle timeout also serves as the connect limit.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.timeout.count()));
    // An announced length above the limit is refused before the body.
    curl_easy_setopt(
        curl, CURLOPT_MAXFILESIZE_LARGE,
        static_cast<curl_off_t>(std::min<uint64_t>(maxBodyBytes, uint64_t(INT64_MAX))));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Session reuse is off so that every new connection goes through onVerify.
    curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    // Verification is done by onVerify against our own store; curl need
    // not load a CA bundle of its own.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    // onSslContext installs onVerify on each TLS context curl sets up for this transfer.
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &t);
}

// The error of a failed transfer: what our callbacks saw first, else curl's.
UrlError errorOfTransfer(CURLcode result, const Transfer& t, uint64_t maxBodyBytes) {
    // Starts from curl's code and text, and the first matching flag below overrides both. For
    // example, a passed deadline arrives as CURLE_ABORTED_BY_CALLBACK from onProgress or
    // CURLE_OPERATION_TIMEDOUT from performPolling, and both become kUrlErrorTimedOut.
    UrlError error{urlErrorCodeForCurlResult(result), kUrlErrorDomain, curl_easy_strerror(result)};
    if (t.challengeCancelled) {
        error.code = kUrlErrorUserCancelledAuthentication;
        error.description = "the server's certificate was not accepted";
    } else if (t.trustFailed) {
        error.code = kUrlErrorServerCertificateUntrusted;
        error.description = "the server's certificate is not trusted";
    } else if (t.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        error.code = kUrlErrorDataLengthExceedsMaximum;
        error.description =
            "the response is longer than " + std::to_string(maxBodyBytes) + " bytes";
    } else if (t.headersTooLarge) {
        error.code = kUrlErrorBadServerResponse;
        error.description = "the response headers are too long";
    } else if (t.deadlinePassed) {
        error.code = kUrlErrorTimedOut;
        error.description = "the request did not end within its deadline";
    } else if (t.timedOut) {
        error.code = kUrlErrorTimedOut;
        error.description = "the request timed out";
    }
    return error;
}

} // namespace

// Runs one hop of the exchange: fills t, configures a fresh easy handle and pumps it. For a
// redirect, it stores curl's absolute target URL in redirectUrl. It returns nullopt only when no
// easy handle can be made, and otherwise curl's result as an int.
std::optional<int> UrlConnection::runOneRequest(Exchange& exchange, Transfer& t,
                                                std::string& redirectUrl) {
    CURL* curl = curl_easy_init();
    if (!curl)
        return std::nullopt;
    t.connection = this;
    t.delegate = m_delegate.get();
    t.cancelled = &m_cancelled;
    t.url = exchange.url;
    t.host = hostOfUrl(exchange.url);
    t.timeout = m_request.timeout;
    t.deadline = exchange.deadline;
    t.maxBodyBytes = m_request.maxBodyBytes;
    t.headerBytes = &exchange.headerBytes;
    t.curl = curl;
    // Idle time is counted from here.
    t.lastActivity = std::chrono::steady_clock::now();

    curl_slist* headers = requestHeaders(m_request);
    configureTransfer(curl, t, headers, m_request.maxBodyBytes);
    setMethod(curl, exchange.method, exchange.body);
    CURLcode result = performPolling(curl, t);
    if (result == CURLE_OK && t.redirect) {
        char* location = nullptr;
        // The string belongs to curl, so it is copied before curl_easy_cleanup frees it.
        if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
            redirectUrl = location;
    }
    curl_easy_cleanup(curl);
    // The header list is freed only after the handle that refers to it.
    curl_slist_free_all(headers);
    return static_cast<int>(result);
}

// Asks the delegate, then applies the limits and method rules. Stop ends the exchange, with any
// failure already reported. Deliver makes the redirect response the final answer. Follow continues
// with exchange.url changed.
UrlConnection::RedirectStep UrlConnection::takeRedirect(Exchange& exchange,
                                                        const UrlResponse& response,
                                                        const std::string& redirectUrl,
                                                        int redirects) {
    bool follow = m_delegate->willSendRequest(*this, redirectUrl, response);
    if (m_cancelled.load())
        return RedirectStep::Stop;
    if (!follow)
        return RedirectStep::Deliver; // the redirect response is the answer
    // redirects counts the hops taken so far. Sixteen hops are followed, and the 17th fails
    // because 16 + 1 > kMaxRedirects.
    if (redirects + 1 > kMaxRedirects) {
        fail({kUrlErrorHttpTooManyRedirects, kUrlErrorDomain, "too many redirects"});
        return RedirectStep::Stop;
    }
    std::string scheme = schemeOfUrl(redirectUrl);
    // Allows any https target, and http only when the exchange did not begin on https. Any other
    // scheme, or one that does not parse, always fails.
    if (scheme != "https" && (exchange.httpsOnly || scheme != "http")) {
        fail({kUrlErrorRequiresSecureConnection, kUrlErrorDomain, "redirect away from https"});
        return RedirectStep::Stop;
    }
    int status = response.statusCode;
    // A 303, or a 301 or 302 after a POST, becomes a GET without a body. 307 and 308 keep the
    // method and the body.
    if (status == 303 || ((status == 301 || status == 302) && exchange.method == "POST")) {
        exchange.method = "GET";
        exchange.body.clear();
    }
    exchange.url = redirectUrl;
    std::lock_guard<std::mutex> lock(m_urlMutex);
    m_currentUrl = exchange.url;
    return RedirectStep::Follow;
}

void UrlConnection::fail(const UrlError& error) {
    // Nothing is reported once cancelled, so a cancelled connection ends silently.
    if (!m_cancelled.load())
        m_delegate->didFailWithError(*this, error);
}

// Runs the whole exchange on the calling thread. It ends with didFailWithError or
// didFinishLoading, or with neither when cancelled.
void UrlConnection::run() {
    globalInit();
    Exchange exchange;
    exchange.method = m_request.method;
    exchange.body = m_request.body;
    exchange.url = m_request.url;
    exchange.httpsOnly = schemeOfUrl(exchange.url) == "https";
    // The deadline is fixed here, so all redirects share it.
    exchange.deadline = std::chrono::steady_clock::now() + m_request.deadline;

    for (int redirects = 0;; ++redirects) {
        if (m_cancelled.load())
            return;
        // Each hop gets a fresh Transfer; only the Exchange carries over.
        Transfer t;
        std::string redirectUrl;
        std::optional<int> result = runOneRequest(exchange, t, redirectUrl);
        if (!result) {
            fail({kUrlErrorUnknown, kUrlErrorDomain, "cannot create a transfer"});
            return;
        }
        // Cancellation takes precedence over any result, so a cancelled request is not reported as
        // failed.
        if (m_cancelled.load())
            return;
        if (*result != CURLE_OK) {
            fail(errorOfTransfer(static_cast<CURLcode>(*result), t, m_request.maxBodyBytes));
            return;
        }
        // A redirect status for which curl gives no target URL falls through and is delivered as
        // the response.
        if (t.redirect && !redirectUrl.empty()) {
            RedirectStep step = takeRedirect(exchange, t.pending, redirectUrl, redirects);
            if (step == RedirectStep::Stop)
                return;
            if (step == RedirectStep::Follow)
                continue;
        }
        // Delivers the response when no body byte has already done so, as with an empty body or
        // HEAD.
        deliverResponse(t);
        if (m_cancelled.load())
            return;
        m_delegate->willCacheResponse(*this, t.pending);
        if (m_cancelled.load())
            return;
        m_delegate->didFinishLoading(*this);
        return;
    }
}

// ---- synchronous requests ---------------------------------------------------------

namespace {

// A delegate that records whatever a connection reports into one SynchronousResult.
class Collector : public UrlConnectionDelegate {
public:
    void didReceiveResponse(UrlConnection&, const UrlResponse& response) override {
        result.hasResponse = true;
        result.response = response;
    }
    void didReceiveData(UrlConnection&, const uint8_t* bytes, size_t length) override {
        result.data.insert(result.data.end(), bytes, bytes + length);
    }
    void didFailWithError(UrlConnection&, const UrlError& error) override {
        result.hasError = true;
        result.error = error;
    }
    void didFinishLoading(UrlConnection&) override { result.hasData = true; }

    SynchronousResult result;
};

} // namespace

SynchronousResult sendSynchronousRequest(const UrlRequest& request) {
    auto collector = std::make_shared<Collector>();
    auto connection = UrlConnection::create(request, collector);
    if (!connection) {
        SynchronousResult result;
        result.hasError = true;
        result.error = UrlError{kUrlErrorUnsupportedUrl, kUrlErrorDomain, "unsupported URL"};
        return result;
    }
    // Calls run directly, so the exchange happens on this thread and no worker is started. The
    // destructor then has nothing to join.
    connection->run();
    SynchronousResult result = std::move(collector->result);
    if (result.hasError) {
        // A failed exchange gives no data and no response.
        result.hasData = false;
        result.data.clear();
        result.hasResponse = false;
    }
    return result;
}

// ---- trust anchors ------------------------------------------------------------------

bool readsAsTrustAnchor(const std::string& pemFile) {
    // A file counts as an anchor when at least one PEM certificate can be read from it.
    return !readCertificates(pemFile).empty();
}

// Sets up curl's globals ahead of the first connection.
void initializeUrlLoading() {
    globalInit();
}

} // namespace sys

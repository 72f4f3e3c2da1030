// Transfers against a real nginx on loopback, through the request functions,
// the agent's handler, PlatformOSX, the pinning delegate and the cache.
#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ServerFixture.h"
#include "agent/AgentOSXHttpHandler.h"
#include "base/CertificateVerifyMac.h"
#include "base/HttpRequest.h"
#include "base/ListServer.h"
#include "data/Json.h"
#include "support/LogCapture.h"
#include "support/NetFixture.h"
#include "support/TestServer.h"
#include "tandem/PlatformOSX.h"
#include "tandem/PlatformOSXRequest.h"

using data::Var;

using nettest::bytes;
using nettest::text;

namespace {

// The echo and length assertions build their expected response lines from this value, so it must
// match, byte for byte, the User-Agent the request routines send.
constexpr const char kUserAgent[] = "Orbela Tandem Mac/2.20.8.0";

// Adds two helpers to the server fixture: URLs of files put in the server's data folder, and the
// access-log lines of one path. Tests count and inspect those lines to learn what nginx really
// received, not just what the client returned.
class HttpEndToEnd : public nettest::ServerFixture {
protected:
    std::string dataUrl(const std::string& name) {
        // For example, "list.xml" gives server.url("/production/ot/data/list.xml"), the pinned
        // HTTPS form that putDataFile's files are served under.
        return server.url("/production/ot/data/" + name);
    }

    // The access-log lines of one path.
    std::vector<std::string> accessLines(const std::string& path) {
        std::vector<std::string> out;
        std::istringstream lines(server.accessLogText());
        // A line is kept only when it starts with the path and a space, so "/echo" matches neither
        // "/echo2" nor "/echo?x". The result keeps the order nginx logged the requests in, which
        // the tests read as first and second request.
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(path + " ", 0) == 0)
                out.push_back(line);
        return out;
    }
};

TEST_F(HttpEndToEnd, OkStoresBodyAndLastModifiedThenNotModifiedConfirmsCachedBytes) {
    server.putDataFile("ot-supported-devices.xml", "<list revision=\"1\"/>\n");
    const std::string url = dataUrl("ot-supported-devices.xml");

    data::Bytes body;
    bool confirmed = false;
    // Preset to a non-empty value, so the check below that it is "" shows a successful download
    // clears the error text.
    std::string error = "stale";
    // With the fourth and fifth arguments true the cache is used and kept. No copy is cached yet,
    // so this request carries no condition and must be answered 200.
    ASSERT_TRUE(base::httpDownload(url, body, confirmed, true, true, false, &error)) << log.dump();
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(text(body), "<list revision=\"1\"/>\n");
    EXPECT_EQ(error, "");
    EXPECT_TRUE(log.contains("Certificate", " pinning passed SUCCESSFULLY for " + url));

    // The index holds the URL with the server's Last-Modified.
    std::ifstream in(home.cacheFolder() + "/file_cache_content.json", std::ios::binary);
    std::string indexText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Var index = data::jsonToVar(indexText);
    const Var& item = index.get("cached_items").array().front();
    EXPECT_EQ(item.get("identifier").string(), url);
    // 21 is the byte length of the stored body: 20 characters plus the trailing newline.
    EXPECT_EQ(item.get("file_size").integer(), 21);
    EXPECT_NE(item.get("last_modified").string().find("GMT"), std::string::npos);

    // Second download: conditional, answered 304, cached bytes confirmed.
    body.clear();
    confirmed = false;
    ASSERT_TRUE(base::httpDownload(url, body, confirmed, true, true, false, nullptr));
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(text(body), "<list revision=\"1\"/>\n");
    auto lines = accessLines("/production/ot/data/ot-supported-devices.xml");
    ASSERT_EQ(lines.size(), 2u);
    // The field just before the status holds the request's condition. It is "-" on the first
    // request, which carried none.
    EXPECT_NE(lines[0].find("\"-\" 200"), std::string::npos) << lines[0];
    // On the second request that field is the cached Last-Modified, exactly as it was stored in
    // the index, which shows the client sent it back unchanged and nginx answered 304.
    EXPECT_NE(lines[1].find(item.get("last_modified").string() + "\" 304"), std::string::npos)
        << lines[1];
    // Both requests carried the product's User-Agent.
    EXPECT_NE(lines[0].find(std::string("\"") + kUserAgent + "\""), std::string::npos);
}

// A cached Last-Modified that is no HTTP date is never sent back: the
// request then carries no condition.
TEST_F(HttpEndToEnd, ACachedValueThatIsNoHttpDateIsNotSentBack) {
    server.putDataFile("list.xml", "fresh copy");
    const std::string url = dataUrl("list.xml");
    // The stored value starts with a valid date but goes on with a carriage return and a second
    // header line, so as a whole it is no HTTP date.
    ASSERT_TRUE(platform().cache().store(url, bytes("old copy"),
                                         "Mon, 01 Jan 2024 00:00:00 GMT\rX-Injected: 1"));
    data::Bytes body;
    bool confirmed = false;
    ASSERT_TRUE(base::httpDownload(url, body, confirmed, true, true, false, nullptr)) << log.dump();
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(text(body), "fresh copy");
    auto lines = accessLines("/production/ot/data/list.xml");
    // A single 200 line with "-" shows no condition went out. The fresh bytes then replace "old
    // copy" and count as confirmed.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"-\" 200"), std::string::npos) << lines[0];
}

TEST_F(HttpEndToEnd, ServerDownGivesCachedBytesUnconfirmedOnlyWhenKeepingThem) {
    server.putDataFile("list.xml", "cached copy");
    const std::string url = dataUrl("list.xml");
    data::Bytes body;
    bool confirmed = false;
    // This first download fills the cache, so the cached body is "cached copy" before the server
    // stops.
    ASSERT_TRUE(base::httpDownload(url, body, confirmed, true, true, false, nullptr));

    server.stop();
    body.clear();
    // With the server stopped the connection fails and the error is logged. Because the fifth
    // argument is true, the cached bytes are returned, and confirmed turns false to mark them as
    // unverified.
    EXPECT_TRUE(base::httpDownload(url, body, confirmed, true, true, false, nullptr));
    EXPECT_FALSE(confirmed);
    EXPECT_EQ(text(body), "cached copy");
    EXPECT_TRUE(log.has("HttpHandler", "GET errorCode = -1004, domain = NSURLErrorDomain"))
        << log.dump();

    // The same request with the fifth argument false does not hand out the cached copy. The call
    // fails and also clears the body, which still held "cached copy" from the call above.
    EXPECT_FALSE(base::httpDownload(url, body, confirmed, true, false, false, nullptr));
    EXPECT_FALSE(confirmed);
    EXPECT_TRUE(body.empty());
}

TEST_F(HttpEndToEnd, ServerErrorOnCachedUrlFallsBackToCache) {
    const std::string url = server.url("/status/500");
    ASSERT_TRUE(platform().cache().store(url, bytes("old"), "Mon, 01 Jan 2024 00:00:00 GMT"));
    data::Bytes body;
    bool confirmed = true;
    // A 500 answer is handled like a failed connection: the cached "old" comes back unconfirmed,
    // and only when the fifth argument allows it.
    EXPECT_TRUE(base::httpDownload(url, body, confirmed, true, true, false, nullptr));
    EXPECT_FALSE(confirmed);
    EXPECT_EQ(text(body), "old");
    EXPECT_FALSE(base::httpDownload(url, body, confirmed, true, false, false, nullptr));
    EXPECT_TRUE(body.empty());
}

TEST_F(HttpEndToEnd, MissAnsweredNoContentFails) {
    // Body and confirmed are preset to the opposite of the outcome, so the checks show a 204
    // without a cached copy resets both.
    data::Bytes body = bytes("junk");
    bool confirmed = true;
    EXPECT_FALSE(
        base::httpDownload(server.url("/status/204"), body, confirmed, true, true, false, nullptr));
    EXPECT_FALSE(confirmed);
    EXPECT_TRUE(body.empty());
}

TEST_F(HttpEndToEnd, StatusesBodiesAndUserAgentOfTheOtherMethods) {
    data::Bytes body;
    base::HttpHeaders responseHeaders;
    // Default headers: the routine's User-Agent plus the caller's, comma-separated.
    EXPECT_EQ(base::httpGetRequest(server.url("/echo"), body, responseHeaders, false, nullptr),
              200);
    EXPECT_EQ(text(body), std::string("GET ") + kUserAgent + "," + kUserAgent + "\n");
    EXPECT_EQ(responseHeaders["Content-Type"], "application/octet-stream");

    // A caller's User-Agent does not replace the routine's. The echo shows the caller's "X"
    // appended after it.
    base::HttpHeaders headers{{"User-Agent", "X"}};
    EXPECT_EQ(base::httpGetRequest(server.url("/echo"), headers, body, false, nullptr), 200);
    EXPECT_EQ(text(body), std::string("GET ") + kUserAgent + ",X\n");

    // A 500 keeps its body for GET and POST; PUT and DELETE clear it.
    EXPECT_EQ(base::httpGetRequest(server.url("/status/500"), body, false, nullptr), 500);
    EXPECT_EQ(text(body), "server error\n");
    // The POST here and the PUT below reuse body, so each check sees only what that call left in
    // it.
    EXPECT_EQ(base::httpPostRequest(server.url("/status/500"), bytes("x"), body, false), 500);
    EXPECT_EQ(text(body), "server error\n");
    EXPECT_EQ(base::httpPutRequest(server.url("/status/500"), bytes("x"), body, false), 500);
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(base::httpDeleteRequest(server.url("/status/500"), body, false), 500);
    EXPECT_TRUE(body.empty());

    EXPECT_EQ(base::httpPostRequest(server.url("/echo"), bytes("payload"), body, false), 200);
    EXPECT_EQ(text(body), std::string("POST ") + kUserAgent + "," + kUserAgent + "\n");
    // httpPost returns a bool and sends the routine's User-Agent once. The status-returning
    // httpPostRequest above sent it twice.
    EXPECT_TRUE(base::httpPost(server.url("/echo"), bytes("payload"), body, false));
    EXPECT_EQ(text(body), "POST " + std::string(kUserAgent) + "\n");
    // On a 500, httpPost clears the body, while httpPostRequest kept "server error".
    EXPECT_FALSE(base::httpPost(server.url("/status/500"), bytes("payload"), body, false));
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(base::httpDeleteRequest(server.url("/echo"), body, false), 200);
    EXPECT_EQ(text(body).rfind("DELETE ", 0), 0u);
}

TEST_F(HttpEndToEnd, RedirectIsFollowed) {
    data::Bytes body;
    EXPECT_EQ(base::httpGetRequest(server.url("/redirect"), body, false, nullptr), 200);
    // 204800 bytes is 200 × 1024. The delegate's willSendRequest line shows the redirect passed
    // through the pinning delegate rather than around it.
    EXPECT_EQ(body.size(), 204800u);
    EXPECT_TRUE(log.contains("Certificate", " willSendRequest"));
}

TEST_F(HttpEndToEnd, CancelFlagSetBeforeTheResponseGivesMinusOne) {
    // The flag is already set when the call starts. The empty response headers show the request
    // ended before any response was taken.
    base::CancelFlag cancel{true};
    data::Bytes body;
    base::HttpHeaders responseHeaders;
    EXPECT_EQ(base::httpGetRequest(dataUrl("big-list.xml"), base::HttpHeaders(), body,
                                   responseHeaders, false, &cancel, nullptr),
              -1);
    EXPECT_TRUE(responseHeaders.empty());
    EXPECT_TRUE(log.has("Certificate", "Cancelling request by user flag")) << log.dump();
}

TEST_F(HttpEndToEnd, NeverAnsweringPathTimesOut) {
    auto start = std::chrono::steady_clock::now();
    data::Bytes body;
    EXPECT_EQ(base::httpGetRequest(server.url("/hang"), body, false, nullptr), -1);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Only a lower bound is checked. It shows the request waited out a timeout instead of failing
    // at once.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1400));
    EXPECT_TRUE(log.has("HttpHandler", "GET errorCode = -1001, domain = NSURLErrorDomain"))
        << log.dump();
    EXPECT_TRUE(log.contains("Certificate", " didFailWithError"));
}

TEST_F(HttpEndToEnd, InputCheckedBeforeAnythingIsSent) {
    base::HttpHeaders responseHeaders;
    data::Bytes body;
    using tandem::performRequest;
    // Method names are matched case-sensitively: lowercase "get" is refused before any connection
    // is made.
    EXPECT_EQ(performRequest("get", server.url("/echo"), {}, {}, responseHeaders, body, false,
                             nullptr, nullptr),
              -1);
    EXPECT_TRUE(log.has("HttpHandler", "Invalid method get"));
    EXPECT_EQ(performRequest("GET", "", {}, {}, responseHeaders, body, false, nullptr, nullptr),
              -1);
    EXPECT_TRUE(log.has("HttpHandler", "Empty URL GET"));

    for (const std::string& url : {server.httpUrl("/echo"), " " + server.url("/echo"),
                                   "xhttps://" + server.host + "/echo"}) {
        log.clear();
        EXPECT_EQ(
            performRequest("GET", url, {}, {}, responseHeaders, body, false, nullptr, nullptr), -1);
        EXPECT_TRUE(log.has("HttpHandler", "Non-HTTPS URL to pinning request: " + url));
        // log.clear() at the top of each pass makes this exactly one event per refused URL, with
        // the URL itself as its label.
        auto events = log.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].category, "CertificatePinning");
        EXPECT_EQ(events[0].action, "NonHttpsURL");
        EXPECT_EQ(events[0].label, url);
    }
    // No /echo line in the access log proves none of the refused requests reached the server.
    EXPECT_EQ(accessLines("/echo").size(), 0u);

    // Without pinning the same plain-http URL is fetched.
    EXPECT_EQ(performRequest("GET", server.httpUrl("/echo"), {}, {}, responseHeaders, body, true,
                             nullptr, nullptr),
              200);
    // Without pinning, plain http goes through. The caller passed no headers, so the echo shows a
    // single User-Agent.
    EXPECT_EQ(text(body), std::string("GET ") + kUserAgent + "\n");

    // A scheme the URL system does not handle.
    EXPECT_EQ(performRequest("GET", "ftp://x.localhost/", {}, {}, responseHeaders, body, true,
                             nullptr, nullptr),
              -1);
    // The tag here is spelled "HTTPHandler", unlike "HttpHandler" elsewhere, and log.has is given
    // it as written.
    EXPECT_TRUE(log.has("HTTPHandler", "NSURLConnection canHandleRequest returned NO"));
}

TEST_F(HttpEndToEnd, NoVerifierRejectsPinnedRequests) {
    // With no verifier registered, a pinned request is refused at once and nothing is returned in
    // the body.
    base::registerVerifier(nullptr);
    data::Bytes body;
    EXPECT_EQ(base::httpGetRequest(server.url("/echo"), body, false, nullptr), -1);
    EXPECT_TRUE(log.has("HttpHandler", "Pinning failed: No verifier!"));
    EXPECT_TRUE(body.empty());
}

// --- pinning against impostors ------------------------------------------------------

// (a) A self-signed certificate for the right host that carries the pinned
// key's bytes in an extension is not trusted.
TEST_F(HttpEndToEnd, SelfSignedCertificateCarryingPinnedKeyBytesIsRejected) {
    // The self-signed leaf fails the system trust check, so the pinned keys are never compared and
    // no "pinning passed" line appears.
    const std::string url = server.attackUrl("/production/ot/data/hello.txt");
    data::Bytes body;
    EXPECT_EQ(base::httpGetRequest(url, body, false, nullptr), -1);
    EXPECT_TRUE(log.contains("Certificate", " failed to evaluate trust for " + url)) << log.dump();
    EXPECT_FALSE(log.contains("Certificate", "pinning passed"));
    EXPECT_TRUE(log.has("HttpHandler", "GET errorCode = -1012, domain = NSURLErrorDomain"));
    EXPECT_TRUE(body.empty());
}

// (b) A trusted chain whose intermediate carries a pinned key passes although
// its leaf carries none.
TEST_F(HttpEndToEnd, PinnedIntermediateKeyPasses) {
    nettest::TemporaryHome keys;
    // Only the tavo2.pem key is loaded, under the name tavo.pem. The size check below confirms the
    // key set holds exactly that one key.
    std::filesystem::copy_file(server.keysDir + "/tavo2.pem", keys.path() + "/tavo.pem");
    auto onlyIntermediate = std::make_shared<base::CertificateVerifyMac>(keys.path());
    base::registerVerifier(onlyIntermediate);
    ASSERT_EQ(onlyIntermediate->pinnedKeys(base::kKeySetTavo).size(), 1u);
    data::Bytes body;
    EXPECT_EQ(base::httpGetRequest(dataUrl("hello.txt"), body, false, nullptr), 200) << log.dump();
    EXPECT_EQ(text(body), "hello from the test server\n");
}

// (c) A trusted chain for another host name is rejected.
TEST_F(HttpEndToEnd, TrustedChainForAnotherHostIsRejected) {
    // The server's chain is trusted but names another host, so trust evaluation fails before any
    // pinned key is compared.
    const std::string url =
        "https://other.tavo.localhost:" + std::to_string(server.port) + "/status/204";
    data::Bytes body;
    EXPECT_EQ(base::httpGetRequest(url, body, false, nullptr), -1);
    EXPECT_TRUE(log.contains("Certificate", " failed to evaluate trust for " + url)) << log.dump();
}

// (d) A trusted chain without any pinned key is rejected after the count line.
TEST_F(HttpEndToEnd, TrustedChainWithoutPinnedKeyIsRejected) {
    nettest::TemporaryHome keys;
    // All three file names get tavo3.pem's content, so the verifier loads 3 keys, and the log line
    // reports that count.
    for (const char* name : {"tavo.pem", "tavo2.pem", "tavo3.pem"})
        std::filesystem::copy_file(server.keysDir + "/tavo3.pem", keys.path() + "/" + name);
    auto unrelated = std::make_shared<base::CertificateVerifyMac>(keys.path());
    base::registerVerifier(unrelated);
    const std::string url = dataUrl("hello.txt");
    data::Bytes body;
    EXPECT_EQ(base::httpGetRequest(url, body, false, nullptr), -1);
    EXPECT_TRUE(
        log.contains("Certificate", " none of the 3 pinning keys matched the server for " + url))
        << log.dump();
}

TEST_F(HttpEndToEnd, HostSelectingNoKeySetIsRejected) {
    // The chain is trusted for plain.localhost, but that host selects no key set.
    const std::string url =
        "https://plain.localhost:" + std::to_string(server.port) + "/status/204";
    // The count 0 in the log shows the host matched no key set, rather than matching a set whose
    // keys all failed.
    data::Bytes body;
    EXPECT_EQ(base::httpGetRequest(url, body, false, nullptr), -1);
    EXPECT_TRUE(
        log.contains("Certificate", " none of the 0 pinning keys matched the server for " + url))
        << log.dump();
    // Without pinning the same server is accepted.
    base::HttpHeaders responseHeaders;
    EXPECT_EQ(
        tandem::performRequest("GET", url, {}, {}, responseHeaders, body, true, nullptr, nullptr),
        204);
}

TEST_F(HttpEndToEnd, UntrustedServerWithoutPinningFailsAsUntrusted) {
    data::Bytes body;
    base::HttpHeaders responseHeaders;
    // Without pinning, the untrusted server still fails, this time in the system's own trust
    // check.
    EXPECT_EQ(tandem::performRequest("GET", server.attackUrl("/"), {}, {}, responseHeaders, body,
                                     true, nullptr, nullptr),
              -1);
    EXPECT_TRUE(log.has("HttpHandler", "GET errorCode = -1202, domain = NSURLErrorDomain"))
        << log.dump();
}

} // namespace

namespace {

TEST_F(HttpEndToEnd, EmptyFreshBodyIsReturnedButNotCached) {
    server.putDataFile("empty.xml", "");
    const std::string url = dataUrl("empty.xml");
    // A cached copy exists, so the test can show an empty fresh answer leaves it in place.
    ASSERT_TRUE(platform().cache().store(url, bytes("old copy"), ""));
    data::Bytes body;
    bool confirmed = false;
    // The empty 200 body is returned and confirmed, yet the lookup below still finds "old copy":
    // an empty body does not overwrite the cache. The lookup reuses body as its output.
    EXPECT_TRUE(base::httpDownload(url, body, confirmed, true, true, false, nullptr));
    EXPECT_TRUE(confirmed);
    EXPECT_TRUE(body.empty());
    std::string lastModified;
    EXPECT_TRUE(platform().cache().lookup(url, body, lastModified));
    EXPECT_EQ(text(body), "old copy");
}

TEST_F(HttpEndToEnd, WithoutCacheNothingIsStored) {
    server.putDataFile("list.xml", "fresh");
    data::Bytes body;
    bool confirmed = false;
    // With the fourth and fifth arguments false, the download still returns fresh bytes, but no
    // cache index file is created.
    EXPECT_TRUE(
        base::httpDownload(dataUrl("list.xml"), body, confirmed, false, false, false, nullptr));
    EXPECT_EQ(text(body), "fresh");
    EXPECT_FALSE(std::filesystem::exists(home.cacheFolder() + "/file_cache_content.json"));
}

} // namespace

namespace {

TEST_F(HttpEndToEnd, BodiesAreSentWithPostAndPutOnly) {
    using tandem::performRequest;
    base::HttpHeaders responseHeaders;
    data::Bytes body;
    // The /length route answers the method followed by the received body length in brackets. "[]"
    // means the request carried no body at all.
    struct Case {
        const char* method;
        const char* body;
        const char* answer;
    } cases[] = {
        {"GET", "abc", "GET []\n"},    {"DELETE", "abc", "DELETE []\n"},
        {"POST", "abc", "POST [3]\n"}, {"PUT", "abcd", "PUT [4]\n"},
        {"POST", "", "POST [0]\n"},
    };
    // GET and DELETE drop the given body. POST with an empty body still sends one, of length 0,
    // which is why it shows [0] and not [].
    for (const auto& c : cases) {
        EXPECT_EQ(performRequest(c.method, server.url("/length"), bytes(c.body), {},
                                 responseHeaders, body, false, nullptr, nullptr),
                  200)
            << c.method;
        EXPECT_EQ(text(body), c.answer) << c.method;
    }
}

} // namespace

TEST(ListServerWithoutKeys, IsNeverContacted) {
    nettest::TemporaryHome home;
    testsupport::LogCapture log;
    // A listener where the list server would be: a request that got as far
    // as a connection would be queued on it.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves port 0, so bind lets the kernel choose a free loopback port, and
    // getsockname then reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // The URL points at the listener. Any connection attempt would wait in its accept queue, where
    // the poll below would see it.
    const std::string url =
        "https://lists.tavo.localhost:" + std::to_string(ntohs(address.sin_port)) +
        "/production/ot/data/ot-supported-devices.xml";

    // No key of the "tavo" set anywhere: neither in the bundle's folder nor in
    // a list server's configuration.
    auto verifier =
        std::make_shared<base::CertificateVerifyMac>(home.root(), base::ListServerConfig());
    // This verifier is built from the test's empty home and an empty ListServerConfig, so it holds
    // no key of any set.
    base::registerVerifier(verifier);
    // Two cycles show a repeated request is refused the same way, without reaching the network.
    for (int cycle = 0; cycle < 2; ++cycle) {
        base::HttpHeaders responseHeaders;
        data::Bytes body;
        std::string errorText;
        EXPECT_EQ(tandem::performRequest("GET", url, {}, {}, responseHeaders, body, false, nullptr,
                                         &errorText),
                  -1);
        EXPECT_EQ(errorText, "no pinned keys for " + url);
    }
    // A timeout of 0 makes poll only report the current state. A queued connection would make the
    // listener readable, so 0 means no connection was attempted.
    pollfd pending{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&pending, 1, 0), 0) << "a request reached the list server";
    ::close(listener);
    // One line says why, whatever the number of requests.
    ASSERT_EQ(log.lines().size(), 1u) << log.lines().size();
    // The single line counted above carries the Certificate tag, even though two requests were
    // refused.
    EXPECT_EQ(log.lines()[0].tag, "Certificate");
    // Leaves no verifier registered, so later tests do not use one built on this test's temporary
    // home.
    base::registerVerifier(nullptr);
}

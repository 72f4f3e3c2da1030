// The request functions' registry and forwarding, the agent's handler, the
// platform object's construction, and the connection delegate's state.
#include <chrono>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

#include "agent/AgentOSXHttpHandler.h"
#include "base/CertificateVerifyDelegate.h"
#include "base/HttpRequest.h"
#include "support/Events.h"
#include "support/LogCapture.h"
#include "support/NetFixture.h"
#include "support/Platform.h"
#include "tandem/PlatformOSX.h"

using nettest::bytes;
using nettest::text;
using ::testing::_;
using ::testing::Return;

namespace {

// Mocks every virtual of GlobalHttpHandler so that, once registered, the forwarding of each free
// request function can be checked argument by argument.
class MockHandler : public base::GlobalHttpHandler {
public:
    MOCK_METHOD(bool, download,
                (const std::string&, data::Bytes&, bool*, bool, bool, bool, const base::CancelFlag*,
                 std::string*),
                (override));
    MOCK_METHOD(bool, post,
                (const std::string&, const data::Bytes&, data::Bytes&, bool,
                 const base::CancelFlag*),
                (override));
    MOCK_METHOD(int32_t, postRequest,
                (const std::string&, const base::HttpHeaders&, const data::Bytes&,
                 base::HttpHeaders&, data::Bytes&, bool, const base::CancelFlag*),
                (override));
    MOCK_METHOD(int32_t, putRequest,
                (const std::string&, const base::HttpHeaders&, const data::Bytes&,
                 base::HttpHeaders&, data::Bytes&, bool, const base::CancelFlag*),
                (override));
    MOCK_METHOD(int32_t, getRequest,
                (const std::string&, const base::HttpHeaders&, base::HttpHeaders&, data::Bytes&,
                 bool, const base::CancelFlag*, std::string*),
                (override));
    MOCK_METHOD(int32_t, deleteRequest,
                (const std::string&, const base::HttpHeaders&, base::HttpHeaders&, data::Bytes&,
                 bool, const base::CancelFlag*),
                (override));
    MOCK_METHOD(std::shared_ptr<void>, sharedHandle, (), (override));
};

// Default headers added by the short POST forms. GET and DELETE add the same set without
// Content-type.
const base::HttpHeaders kWithContentType{{"Accept", "*/*"},
                                         {"Connection", "close"},
                                         {"Content-type", "application/octet-stream"},
                                         {"User-Agent", "Orbela Tandem Mac/2.20.8.0"}};
const base::HttpHeaders kWithoutContentType{
    {"Accept", "*/*"}, {"Connection", "close"}, {"User-Agent", "Orbela Tandem Mac/2.20.8.0"}};

// With no handler registered, the bool functions return false, the int functions return -3, and
// the shared handle is null.
TEST(RequestFunctions, WithoutAHandlerNothingIsSent) {
    data::Bytes body;
    bool confirmed = true;
    base::HttpHeaders headers;
    EXPECT_FALSE(
        base::httpDownload("https://x.tavo/", body, confirmed, true, true, false, nullptr));
    EXPECT_FALSE(base::httpPost("https://x.tavo/", body, body, false));
    EXPECT_EQ(base::httpPutRequest("https://x.tavo/", body, false), -3);
    EXPECT_EQ(base::httpPostRequest("https://x.tavo/", body, false), -3);
    EXPECT_EQ(base::httpDeleteRequest("https://x.tavo/", body, false), -3);
    EXPECT_EQ(base::httpGetRequest("https://x.tavo/", body, false, nullptr), -3);
    EXPECT_EQ(base::httpSharedHandle(), nullptr);

    // Registered, then destroyed: the same.
    auto handler = std::make_shared<MockHandler>();
    base::registerHttpHandler(handler);
    // After the only shared_ptr is reset, calls again give -3, so the registry does not keep its
    // handler alive.
    handler.reset();
    EXPECT_EQ(base::httpPutRequest("https://x.tavo/", body, false), -3);
}

// Each short form fills in the default headers, a null cancel flag and, for GET, the error
// pointer, then forwards in the handler's argument order.
TEST(RequestFunctions, ShorterFormsAddDefaultHeadersAndForwardInTheHandlersOrder) {
    auto handler = std::make_shared<MockHandler>();
    base::registerHttpHandler(handler);
    data::Bytes body = bytes("b");
    data::Bytes responseBody;
    base::HttpHeaders responseHeaders;
    base::CancelFlag cancel{false};
    std::string error;

    // All three POST forms, with or without response headers and body, reach the same handler call
    // with the same headers.
    EXPECT_CALL(*handler, postRequest("u", kWithContentType, body, _, _, true, nullptr))
        .Times(3)
        .WillRepeatedly(Return(201));
    EXPECT_EQ(base::httpPostRequest("u", body, responseHeaders, responseBody, true), 201);
    EXPECT_EQ(base::httpPostRequest("u", body, responseBody, true), 201);
    EXPECT_EQ(base::httpPostRequest("u", body, true), 201);

    // Headers given by the caller are passed on unchanged, with no defaults merged in.
    EXPECT_CALL(*handler,
                putRequest("u", base::HttpHeaders{{"A", "1"}}, body, _, _, false, nullptr))
        .WillOnce(Return(204));
    EXPECT_EQ(base::httpPutRequest("u", {{"A", "1"}}, body, false), 204);

    EXPECT_CALL(*handler, deleteRequest("u", kWithoutContentType, _, _, false, nullptr))
        .WillOnce(Return(200));
    EXPECT_EQ(base::httpDeleteRequest("u", responseBody, false), 200);

    // GET: only the full form passes a cancel flag; the response body given
    // first reaches the handler's body argument.
    EXPECT_CALL(*handler, getRequest("u", kWithoutContentType, _, _, false, nullptr, &error))
        .WillOnce([](auto&, auto&, base::HttpHeaders& rh, data::Bytes& rb, auto, auto, auto) {
            rh["K"] = "V";
            rb = bytes("body");
            return 200;
        });
    EXPECT_EQ(base::httpGetRequest("u", responseBody, responseHeaders, false, &error), 200);
    EXPECT_EQ(text(responseBody), "body");
    EXPECT_EQ(responseHeaders["K"], "V");
    // In the full GET form an empty header map stays empty; defaults are added only by the shorter
    // forms.
    EXPECT_CALL(*handler, getRequest("u", base::HttpHeaders(), _, _, false, &cancel, nullptr))
        .WillOnce(Return(-1));
    EXPECT_EQ(base::httpGetRequest("u", {}, responseBody, responseHeaders, false, &cancel, nullptr),
              -1);

    bool confirmed = false;
    // confirmed is passed to the handler by address, and the short download form passes null for
    // both the cancel flag and the error text.
    EXPECT_CALL(*handler, download("u", _, &confirmed, true, false, false, nullptr, nullptr))
        .WillOnce(Return(true));
    EXPECT_TRUE(base::httpDownload("u", responseBody, confirmed, true, false, false, nullptr));
    // Unregisters the mock so later tests again see no handler.
    base::registerHttpHandler(nullptr);
}

TEST(RequestFunctions, DownloadServerBase) {
    EXPECT_EQ(base::downloadServerBase().rfind("https://", 0), 0u);
    EXPECT_NE(base::downloadServerBase().find("tavo"), std::string::npos);
    EXPECT_NE(base::downloadServerBase().back(), '/');
    {
        // The machine's list server, when configured, is the default.
        nettest::TemporaryHome etc;
        std::ofstream(etc.root() + "/list-server.conf") << "url = https://lists.example.org/\n";
        sys::ScopedPlatformContext scope(testsupport::contextWith(
            [&](sys::PlatformContext& c) { c.systemConfigFolder = etc.root(); }));
        EXPECT_EQ(base::downloadServerBase(), "https://lists.example.org");
    }
    base::setDownloadServerBase("https://ot.tavo.localhost:1234");
    EXPECT_EQ(base::downloadServerBase(), "https://ot.tavo.localhost:1234");
}

// A handler built without a platform refuses every request. Its int methods give -2, which tells
// this case apart from the -3 of having no handler at all.
TEST(AgentHandler, WithoutPlatformReportsMinusTwo) {
    AgentOSXHttpHandler handler(nullptr);
    data::Bytes body;
    base::HttpHeaders headers;
    EXPECT_FALSE(handler.download("u", body, nullptr, true, true, false, nullptr, nullptr));
    EXPECT_FALSE(handler.post("u", body, body, false, nullptr));
    EXPECT_EQ(handler.postRequest("u", {}, body, headers, body, false, nullptr), -2);
    EXPECT_EQ(handler.putRequest("u", {}, body, headers, body, false, nullptr), -2);
    EXPECT_EQ(handler.getRequest("u", {}, headers, body, false, nullptr, nullptr), -2);
    EXPECT_EQ(handler.deleteRequest("u", {}, headers, body, false, nullptr), -2);
    EXPECT_EQ(handler.sharedHandle(), nullptr);
}

// ---- PlatformOSX construction ---------------------------------------------------

TEST(PlatformConstruction, ReadsTheKeepUserDataSettingOnce) {
    // Only the exact text "yes" turns keeping on. "Yes" and an empty element count as no setting
    // at all, while "no" is a setting that is present and off.
    struct Case {
        const char* label;
        const char* file; // null: no file
        bool keep;
        bool present;
    } cases[] = {
        {"yes", "yes", true, true},
        {"Yes", "Yes", false, false},
        {"no", "no", false, true},
        {"empty", "", false, false},
        {"missing file", nullptr, false, false},
    };
    for (const auto& c : cases) {
        nettest::TemporaryHome home;
        // The data folder must exist before ot-config.xml is written into it; the file must be in
        // place before the platform is built.
        std::filesystem::create_directories(home.dataFolder());
        if (c.file)
            std::ofstream(home.dataFolder() + "/ot-config.xml")
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n\t<device-repair>\n"
                   "\t\t<enable-keep-userdata>"
                << c.file << "</enable-keep-userdata>\n\t</device-repair>\n</config>\n";
        std::unique_ptr<tandem::Platform> platform = std::make_unique<PlatformOSX>();
        EXPECT_EQ(platform->keepUserDataOnRepair(), c.keep) << c.label;
        EXPECT_EQ(static_cast<PlatformOSX*>(platform.get())->hasKeepUserDataSetting(), c.present)
            << c.label;
        // The guarded value starts at 1 on a freshly built platform.
        EXPECT_EQ(platform->guardedValue(), 1);
        platform->setGuardedValue(7);
        EXPECT_EQ(platform->guardedValue(), 7);
        // The interface and PlatformOSX hand back the same update engine object.
        EXPECT_EQ(&platform->updateEngine(),
                  &static_cast<PlatformOSX*>(platform.get())->updateEngine());
        // The cache lives in the data folder.
        EXPECT_TRUE(platform->cache().store("u", bytes("x"), ""));
        // Storing an entry writes file_cache_content.json into the home's cache folder.
        EXPECT_TRUE(std::filesystem::exists(home.cacheFolder() + "/file_cache_content.json"));
        // Destroying through the tandem::Platform pointer exercises deletion through the base
        // class.
        platform.reset(); // through the interface
    }
}

// ---- connection delegate ----------------------------------------------------------

class Delegate : public ::testing::Test {
protected:
    Delegate() {
        sys::UrlRequest request;
        request.url = "https://ot.tavo.localhost/x";
        connection = sys::UrlConnection::create(request, delegate);
    }
    // Declared before delegate, so capture is already running when the delegate's constructor logs
    // its init line, which is checked as the first line below.
    testsupport::LogCapture log;
    std::shared_ptr<CertificateVerifyDelegate> delegate =
        std::make_shared<CertificateVerifyDelegate>();
    std::unique_ptr<sys::UrlConnection> connection;
};

// Before loading finishes, hasMore is true and the certificate is not valid; finishing clears
// hasMore and marks the certificate valid even though no challenge ran. The response can be taken
// only once. getBytes then drains the buffered bytes: a 0-byte read returns 0 with more true, then
// 3 of the 5 bytes with more true, then the last 2 with more false.
TEST_F(Delegate, FinishedTransferDrainsThroughThePullInterface) {
    ASSERT_TRUE(connection);
    EXPECT_TRUE(delegate->m_hasMore());
    EXPECT_FALSE(delegate->m_certificateValid());
    sys::UrlResponse response;
    response.statusCode = 200;
    delegate->didReceiveResponse(*connection, response);
    const uint8_t data[] = {'a', 'b', 'c', 'd', 'e'};
    delegate->didReceiveData(*connection, data, 5);
    delegate->didFinishLoading(*connection);
    EXPECT_FALSE(delegate->m_hasMore());
    EXPECT_TRUE(delegate->m_certificateValid());
    EXPECT_EQ(text(delegate->m_data()), "abcde");
    EXPECT_TRUE(
        log.contains("Certificate", " connectionDidFinishLoading for https://ot.tavo.localhost/x"));
    // Returns at once because didFinishLoading has already signalled completion.
    delegate->waitForCompletion(); // signalled once

    auto taken = delegate->getResponse();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->statusCode, 200);
    EXPECT_FALSE(delegate->m_hasResponse());

    uint8_t buffer[8];
    size_t read = 99;
    bool more = false;
    EXPECT_TRUE(delegate->getBytes(buffer, 0, &read, &more));
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(more);
    EXPECT_TRUE(delegate->getBytes(buffer, 3, &read, &more));
    EXPECT_EQ(read, 3u);
    EXPECT_TRUE(more);
    EXPECT_TRUE(delegate->getBytes(buffer, 3, &read, &more));
    EXPECT_EQ(read, 2u);
    EXPECT_FALSE(more);
}

// Two bytes are buffered, 16 are asked for, and the transfer is unfinished, so getBytes blocks.
// The failure wakes it with the 2 bytes and more false, leaves no response to take, and stores the
// error code.
TEST_F(Delegate, FailureWakesABlockedReader) {
    const uint8_t data[] = {'x', 'y'};
    delegate->didReceiveData(*connection, data, 2);
    size_t read = 0;
    bool more = true;
    std::thread reader([&] {
        uint8_t buffer[16];
        delegate->getBytes(buffer, 16, &read, &more);
    });
    // The reader has begun to wait; with 2 of 16 bytes and more to come it
    // cannot return until the failure.
    ASSERT_TRUE(log.waitForPart("Certificate", "getBytes will wait"));
    EXPECT_FALSE(log.contains("Certificate", "getBytes returning"));
    delegate->didFailWithError(*connection, {-1005, "NSURLErrorDomain", "lost"});
    reader.join();
    EXPECT_EQ(read, 2u);
    EXPECT_FALSE(more);
    EXPECT_FALSE(delegate->getResponse().has_value());
    EXPECT_EQ(delegate->m_error()->code, -1005);
    EXPECT_TRUE(log.contains("Certificate", " didFailWithError"));
}

// The flag is still false when the response arrives. Once it is set, the next didReceiveData
// cancels the connection and logs it, and completion is then signalled, so waitForCompletion
// returns.
TEST_F(Delegate, CancelFlagIsPolledWhenAResponseArrives) {
    base::CancelFlag cancel{false};
    delegate->setM_cancelFlag(&cancel);
    delegate->didReceiveResponse(*connection, sys::UrlResponse());
    EXPECT_FALSE(delegate->wasCanceled());
    cancel = true;
    const uint8_t data[] = {'x'};
    delegate->didReceiveData(*connection, data, 1);
    EXPECT_TRUE(delegate->wasCanceled());
    EXPECT_TRUE(connection->isCancelled());
    EXPECT_TRUE(log.has("Certificate", "Cancelling request by user flag"));
    delegate->waitForCompletion();
}

TEST_F(Delegate, RefusesCredentialStorageAndCaching) {
    EXPECT_FALSE(delegate->connectionShouldUseCredentialStorage(*connection));
    EXPECT_FALSE(delegate->willCacheResponse(*connection, sys::UrlResponse()));
    EXPECT_TRUE(log.contains("Certificate", " willCacheResponse (skipping caching)"));
    // Log lines start with the thread number.
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    // Each log line starts with the thread number, followed by the message.
    EXPECT_EQ(lines.front().text, std::to_string(CertificateVerifyDelegate::threadNumber()) +
                                      " init CertificateVerifyDelegate");
}

// Trust whose evaluation result, certificate chain and host are set by the test. Each chain entry
// holds certificate bytes first and key bytes second.
class FakeTrust : public sys::ServerTrust {
public:
    bool evaluate(std::string*) override { return trusted; }
    const std::vector<sys::TrustCertificate>& certificates() const override { return chain; }
    const std::string& host() const override { return name; }
    bool trusted = true;
    std::vector<sys::TrustCertificate> chain;
    std::string name = "ot.tavo.localhost";
};

// A pinned key must equal a whole key or a whole certificate in the chain. "KEY" only occurs
// inside the leaf's bytes and is refused, while an exact match on the intermediate's key, or on
// the leaf's whole certificate, is accepted. Failed trust evaluation, a method other than server
// trust, and a challenge without trust are each answered with Cancel.
TEST_F(Delegate, ChallengeMatchesWholeKeysOnly) {
    FakeTrust trust;
    trust.chain = {{bytes("leaf-der-with-KEY-inside"), bytes("leaf-spki")},
                   {bytes("intermediate-der"), bytes("intermediate-spki")}};
    sys::AuthenticationChallenge challenge{sys::kAuthenticationMethodServerTrust, &trust};

    delegate->setM_pinnedKeys({bytes("KEY")});
    EXPECT_EQ(delegate->willSendRequestForAuthenticationChallenge(*connection, challenge),
              sys::ChallengeAnswer::Cancel);
    EXPECT_TRUE(log.contains("Certificate", " none of the 1 pinning keys matched the server for "
                                            "https://ot.tavo.localhost/x"));

    delegate->setM_pinnedKeys({bytes("other"), bytes("intermediate-spki")});
    EXPECT_EQ(delegate->willSendRequestForAuthenticationChallenge(*connection, challenge),
              sys::ChallengeAnswer::UseCredential);
    EXPECT_TRUE(delegate->m_certificateValid());

    delegate->setM_pinnedKeys(
        {bytes("leaf-der-with-KEY-inside")}); // a key file holding a certificate
    EXPECT_EQ(delegate->willSendRequestForAuthenticationChallenge(*connection, challenge),
              sys::ChallengeAnswer::UseCredential);

    trust.trusted = false;
    EXPECT_EQ(delegate->willSendRequestForAuthenticationChallenge(*connection, challenge),
              sys::ChallengeAnswer::Cancel);
    EXPECT_FALSE(delegate->m_certificateValid());
    EXPECT_TRUE(log.contains("Certificate", " failed to evaluate trust for "));

    sys::AuthenticationChallenge other{"NSURLAuthenticationMethodHTTPBasic", &trust};
    EXPECT_EQ(delegate->willSendRequestForAuthenticationChallenge(*connection, other),
              sys::ChallengeAnswer::Cancel);
    EXPECT_TRUE(log.contains("Certificate", " unexpected authentication method for "));
    sys::AuthenticationChallenge none{sys::kAuthenticationMethodServerTrust, nullptr};
    EXPECT_EQ(delegate->willSendRequestForAuthenticationChallenge(*connection, none),
              sys::ChallengeAnswer::Cancel);
    EXPECT_TRUE(log.contains("Certificate", " failed to get protection space for "));

    trust.trusted = true;
    // An entry with empty certificate bytes is logged as empty and the challenge is cancelled,
    // even though trust evaluation succeeds.
    trust.chain = {{data::Bytes(), bytes("x")}};
    EXPECT_EQ(delegate->willSendRequestForAuthenticationChallenge(*connection, challenge),
              sys::ChallengeAnswer::Cancel);
    EXPECT_TRUE(log.has("Certificate", "Certificate data empty"));
}

} // namespace

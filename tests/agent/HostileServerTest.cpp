// Transfers against servers that misbehave: bodies that never end or announce
// a terabyte, a server that trickles one byte per second, one that never
// answers. nginx on loopback serves them (the endless and trickling bodies
// come from the babbling listener behind it); the certificate passes pinning.
#include <chrono>
#include <fstream>
#include <future>
#include <gtest/gtest.h>

#include "ServerFixture.h"
#include "agent/AgentOSXHttpHandler.h"
#include "base/CertificateVerifyMac.h"
#include "base/HttpRequest.h"
#include "support/Events.h"
#include "support/LogCapture.h"
#include "support/TestServer.h"
#include "tandem/PlatformOSX.h"

using nettest::bytes;
using nettest::text;
using namespace std::chrono_literals;

namespace {

constexpr const char kLengthExceeded[] = "GET errorCode = -1103, domain = NSURLErrorDomain";
constexpr const char kTimedOut[] = "GET errorCode = -1001, domain = NSURLErrorDomain";

class HostileServer : public nettest::ServerFixture {
protected:
    tandem::PlatformCache& cache() { return handler->platform()->cache(); }

    // Idle timeout and overall deadline of every request from here on.
    void setRequestWaits(std::chrono::milliseconds idle, std::chrono::milliseconds deadline) {
        testsupport::changePlatform(m_requestWaits, [&](sys::PlatformContext& context) {
            context.networkTimings.requestTimeout = idle;
            context.networkTimings.requestDeadline = deadline;
        });
    }

private:
    testsupport::PlatformScope m_requestWaits;
};

TEST_F(HostileServer, OverlongBodiesEndAtTheLimitAndKeepTheCachedCopy) {
    struct Case {
        const char* name;
        std::string url;
        uint64_t limit; // 0: the platform's default
    };
    const Case cases[] = {
        {"endless chunked body", server.url("/endless?/list.xml"), 1u << 20},
        {"announced 1 TiB", server.url("/huge?/list.xml"), 0},
        {"static file above a small limit", server.url("/production/ot/data/big-list.xml"), 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        ASSERT_TRUE(cache().store(c.url, bytes("good copy"), "Mon, 01 Jan 2024 00:00:00 GMT"));
        base::DownloadPolicy policy;
        policy.maxBodyBytes = c.limit;
        data::Bytes body;
        bool confirmed = true;
        EXPECT_TRUE(base::httpDownload(c.url, body, confirmed, true, true, false, nullptr, nullptr,
                                       policy));
        EXPECT_FALSE(confirmed);
        EXPECT_EQ(text(body), "good copy");
        EXPECT_TRUE(log.has("HttpHandler", kLengthExceeded)) << log.dump();

        data::Bytes cached;
        std::string lastModified;
        ASSERT_TRUE(cache().lookup(c.url, cached, lastModified));
        EXPECT_EQ(text(cached), "good copy");
    }

    // Without pinning the same limit holds.
    log.clear();
    data::Bytes body;
    EXPECT_EQ(base::httpGetRequest(server.httpUrl("/endless?/x"), body, true, nullptr), -1);
    EXPECT_TRUE(body.empty());
}

TEST_F(HostileServer, DownloadLimitSettingAppliesToDownloadsWithoutOneOfTheirOwn) {
    struct Case {
        const char* value; // "config/network/max-download-size", null for none
        uint64_t expected;
    };
    const Case cases[] = {
        {nullptr, PlatformOSX::kDefaultMaxDownloadBytes},
        {"1000", 1000},
        {"0", PlatformOSX::kDefaultMaxDownloadBytes},
        {"-5", PlatformOSX::kDefaultMaxDownloadBytes},
        {"12x", PlatformOSX::kDefaultMaxDownloadBytes},
        {"", PlatformOSX::kDefaultMaxDownloadBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        std::string config = home.dataFolder() + "/ot-config.xml";
        std::filesystem::create_directories(home.dataFolder());
        std::ofstream(config, std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>"
            << (c.value ? std::string("<network><max-download-size>") + c.value +
                              "</max-download-size></network>"
                        : std::string())
            << "</config>\n";
        PlatformOSX platform;
        EXPECT_EQ(platform.maxDownloadBytes(), c.expected);
    }

    // The 1000-byte setting refuses the 200 KB list.
    std::ofstream(home.dataFolder() + "/ot-config.xml", std::ios::binary)
        << "<config><network><max-download-size>1000</max-download-size></network></config>";
    PlatformOSX platform;
    data::Bytes body;
    bool confirmed = true;
    EXPECT_FALSE(platform.download(server.url("/production/ot/data/big-list.xml"), body, &confirmed,
                                   false, false, false, nullptr, nullptr));
    EXPECT_FALSE(confirmed);
    EXPECT_TRUE(body.empty());
    EXPECT_TRUE(log.has("HttpHandler", kLengthExceeded)) << log.dump();
}

TEST_F(HostileServer, HeadersThatNeverEndAreCutAtTheirLimit) {
    // Straight to the babbling listener: nginx would refuse such headers.
    std::string url = "http://127.0.0.1:" + std::to_string(server.babblePort) + "/headers";
    data::Bytes body;
    base::HttpHeaders headers;
    auto request = std::async(std::launch::async, [&] {
        return base::httpGetRequest(url, base::HttpHeaders(), body, headers, true, nullptr,
                                    nullptr);
    });
    ASSERT_EQ(request.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(request.get(), -1);
    EXPECT_TRUE(headers.empty());
    EXPECT_TRUE(log.has("HttpHandler", "GET errorCode = -1011, domain = NSURLErrorDomain"))
        << log.dump();
}

TEST_F(HostileServer, TricklingServerIsEndedByTheOverallDeadline) {
    // One byte a second never lets the 1.5 s idle timeout fire; only the
    // deadline ends the request.
    setRequestWaits(1500ms, 2500ms);
    data::Bytes body;
    auto request = std::async(std::launch::async, [&] {
        return base::httpGetRequest(server.url("/drip?/list.xml"), body, false, nullptr);
    });
    // Generous: only catches a request that does not end.
    ASSERT_EQ(request.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(request.get(), -1);
    EXPECT_TRUE(log.has("HttpHandler", kTimedOut)) << log.dump();
    EXPECT_LT(body.size(), 10u);
}

TEST_F(HostileServer, CancelFlagEndsARequestTheServerKeepsSilent) {
    // Nothing ever arrives, and the idle timeout is far off: only the cancel
    // flag can end the request.
    setRequestWaits(60s, 120s);
    base::CancelFlag cancel{false};
    auto request = std::async(std::launch::async, [&] {
        data::Bytes body;
        base::HttpHeaders headers;
        return base::httpGetRequest(server.url("/hang"), base::HttpHeaders(), body, headers, false,
                                    &cancel, nullptr);
    });
    ASSERT_TRUE(log.waitForPart("Certificate", " init CertificateVerifyDelegate"));
    cancel = true;
    // Generous: the design ends it within about 100 ms.
    ASSERT_EQ(request.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(request.get(), -1);
    EXPECT_TRUE(log.has("Certificate", "Cancelling request by user flag")) << log.dump();
    EXPECT_FALSE(log.has("HttpHandler", kTimedOut));
}

} // namespace

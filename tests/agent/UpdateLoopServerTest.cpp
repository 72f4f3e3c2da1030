// The update loop against a real nginx on loopback, through the request
// functions, the agent's HTTP handler, pinning and the download cache.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "LoopTestSupport.h"
#include "ServerFixture.h"
#include "agent/DeviceFilterHandler.h"
#include "base/HttpRequest.h"
#include "support/NetFixture.h"
#include "support/Platform.h"
#include "support/TestServer.h"
#include "sys/Bundle.h"
#include "xml/XmlToVar.h"

using namespace std::chrono_literals;
using agent::DeviceFilterHandler;
using agent::DeviceListKind;
using devicetest::timing;

namespace {

constexpr char kTag[] = "DeviceFilterHandler";
constexpr char kUpToDate[] = "Device lists are up to date.";
constexpr char kNotUpToDate[] =
    "At least one list is not guaranteed to be up to date. Will try again sooner.";

class UpdateLoopServer : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_server.ok()) << "nginx did not start";
        m_pinned.emplace(m_server.keysDir);
        base::setDownloadServerBase(m_server.base);
        testsupport::changePlatform(
            m_platformScope, [&](sys::PlatformContext& c) { c.mainBundlePath = m_bundle.path(); });
        // The server's copies are newer than the bundle's (revision 120) and
        // name a phone that the bundle's copy does not.
        m_server.putDataFile(
            "ot-supported-devices.xml",
            devicetest::supportedDocument(130, {{"0x2a70", "0x4ee7"}, {"0x2717", "0xff48"}}));
        m_server.putDataFile(
            "ot-unsupported-devices.xml",
            "<?xml version=\"1.0\"?>\n<device-set><Revision-version>130</Revision-version>"
            "<devices><device>OnePlus Pad</device></devices></device-set>\n");
        m_log = devicetest::captureLog();
    }
    void TearDown() override {
        m_pinned.reset();
        base::setDownloadServerBase(base::kDefaultDownloadServerBase);
        m_platformScope.reset();
    }

    // Status codes the server logged for one list file, in order.
    std::vector<std::string> statuses(const std::string& file) {
        std::vector<std::string> out;
        std::istringstream lines(m_server.accessLogText());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("/production/ot/data/" + file + " ", 0) == 0)
                out.push_back(line.substr(line.find_last_of(' ') + 1));
        }
        return out;
    }

    devicetest::TempHome m_home;
    nettest::ShortTimings m_timings;
    devicetest::TestBundle m_bundle;
    testsupport::PlatformScope m_platformScope;
    testsupport::TestServer m_server;
    std::optional<nettest::PinnedHandler> m_pinned;
    std::shared_ptr<devicetest::CapturedLog> m_log;
};

} // namespace

TEST_F(UpdateLoopServer, ConfirmedListsThenCachedCopiesWhenTheServerStops) {
    // 24 short hours are about half a second here.
    auto handler = std::make_unique<DeviceFilterHandler>(timing(20ms));
    ASSERT_TRUE(m_log->waitFor(kTag, "Next update in 24 hours.", 2))
        << ::testing::PrintToString(m_log->texts(kTag));
    auto lines = m_log->texts(kTag);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7),
              (std::vector<std::string>{
                  "Start device filter update loop.", "Updating supported devices...",
                  "Remote devices XML revision: 130", "Updating unsupported devices...",
                  "Remote devices XML revision: 130", kUpToDate, "Next update in 24 hours."}));
    // The first cycle downloaded, the second was answered "not modified".
    std::vector<std::string> codes = statuses("ot-supported-devices.xml");
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[0], "200");
    EXPECT_EQ(codes[1], "304");
    EXPECT_EQ(handler->copySupportedDevices(),
              (std::vector<agent::DeviceIdentification>{{0x2a70, 0x4ee7, "t", false},
                                                        {0x2717, 0xff48, "t", false}}));

    m_server.stop();
    m_log->clear();
    // The second unconfirmed cycle is the first that ran wholly after the
    // stop (a cycle may be half done when the server goes).
    ASSERT_TRUE(m_log->waitFor(kTag, "Next update in 1 hour.", 2, 20s))
        << ::testing::PrintToString(m_log->texts(kTag));
    EXPECT_GE(m_log->count(kTag, kNotUpToDate), 1u);
    // The cached server copies (revision 130) are still used, not the bundle's.
    EXPECT_GE(m_log->count(kTag, "Remote devices XML revision: 130"), 2u);
    EXPECT_EQ(handler->copySupportedDevices().size(), 2u);
    EXPECT_EQ(handler->copyUnsupportedDevices(), std::vector<std::string>{"OnePlus Pad"});
    EXPECT_EQ(handler->listTexts(DeviceListKind::Supported)
                  .status.rfind("Failed to download device list!", 0),
              0u);
    handler.reset();
    EXPECT_EQ(m_log->texts(kTag).back(), "Device filter update loop terminated.");
}

TEST_F(UpdateLoopServer, WithoutCacheOrServerTheBundleCopiesAreUsed) {
    m_server.stop();
    auto handler = std::make_unique<DeviceFilterHandler>(timing(1h));
    ASSERT_TRUE(m_log->waitFor(kTag, "Next update in 1 hour.", 1, 20s));
    EXPECT_EQ(m_log->count(kTag, "Cannot find remote devices XML, using local"), 2u);
    // The bundle's supported list: Pixel 7 in two modes and a Galaxy S21.
    EXPECT_EQ(handler->copySupportedDevices().size(), 3u);
    handler.reset();
}

TEST_F(UpdateLoopServer, SystestGivesMinuteIntervals) {
    devicetest::writeFile(
        m_home / ".local/share/Tavo/Orbela Tandem/ot-config.xml",
        "<config><device-support><update-interval>SysTest</update-interval></device-support>"
        "</config>");
    auto handler = std::make_unique<DeviceFilterHandler>(timing(1h, 1h));
    ASSERT_TRUE(m_log->waitFor(kTag, "Next update in 5 minutes.", 1, 20s))
        << ::testing::PrintToString(m_log->texts(kTag));
    EXPECT_EQ(m_log->texts(kTag).front(), "Systest is enabled. Will use shorter update intervals.");
    handler.reset();
}

TEST_F(UpdateLoopServer, ExitRequestDuringAHangingDownloadCancelsItAtOnce) {
    // The list URLs land on the path that accepts and never answers, and the
    // idle timeout is far off: only the exit request can end the cycle.
    sys::ScopedPlatformContext waits(testsupport::contextWith(
        [](sys::PlatformContext& context) { context.networkTimings.requestTimeout = 60s; }));
    base::setDownloadServerBase(m_server.url("/hang?"));
    auto handler = std::make_unique<DeviceFilterHandler>(timing(1h));
    ASSERT_TRUE(m_log->waitFor(kTag, "Updating supported devices..."));
    auto destroyed = std::async(std::launch::async, [&] { handler.reset(); });
    // Generous: the transfers end within about 100 ms each.
    ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready);
    auto lines = m_log->texts(kTag);
    ASSERT_GE(lines.size(), 4u);
    // The cycle still runs to its end, unconfirmed, before the loop ends.
    EXPECT_EQ(m_log->count(kTag, "Updating unsupported devices..."), 1u);
    EXPECT_EQ(lines[lines.size() - 4], kNotUpToDate);
    EXPECT_EQ(lines[lines.size() - 3], "Next update in 1 hour.");
    EXPECT_EQ(lines[lines.size() - 2], "Exit requested. Terminating update loop.");
    EXPECT_EQ(lines[lines.size() - 1], "Device filter update loop terminated.");
}

TEST_F(UpdateLoopServer, OkAnswerThatIsNoDeviceListKeepsTheCachedListUnconfirmed) {
    const std::string file = "ot-supported-devices.xml";
    const std::string url = m_server.base + "/production/ot/data/" + file;
    const std::string good = devicetest::readFile(m_server.dataFolder() + "/" + file);
    agent::ListDownloadFunction download = agent::defaultListDownload();
    const agent::ListDownloadOptions options;
    agent::ListDownload fetched;
    ASSERT_TRUE(download(url, options, fetched)) << fetched.errorText;
    ASSERT_TRUE(fetched.confirmed);
    // The fresh answer was parsed to check it; its tree comes with it.
    EXPECT_EQ(fetched.document, xml::xmlToVar(fetched.body));
    EXPECT_FALSE(fetched.document.isNull());
    // A 304 hands back the cached body, which nothing has parsed.
    ASSERT_TRUE(download(url, options, fetched));
    EXPECT_TRUE(fetched.confirmed);
    EXPECT_EQ(devicetest::textOf(fetched.body), good);
    EXPECT_TRUE(fetched.document.isNull());

    const std::string valid = devicetest::supportedDocument(131, {{"0x2a70", "0x4ee7"}});
    struct Case {
        const char* what;
        std::string body;
    };
    const Case cases[] = {
        {"truncated list", valid.substr(0, valid.size() / 2)},
        {"an HTML page", "<!DOCTYPE html>\n<html><body>Maintenance</body></html>\n"},
        {"another root element", "<?xml version=\"1.0\"?><plist><dict/></plist>"},
        {"a list without devices",
         "<device-set><Revision-version>131</Revision-version><devices/></device-set>"},
        {"a list without revision",
         "<device-set><devices><device>OnePlus Pad</device></devices></device-set>"},
        {"binary garbage", std::string("\x1f\x8b\x08\0\0\0\0\0\xff\xfe", 10)},
        {"a list beyond the size limit", valid.substr(0, valid.rfind("</device-set>")) + "<!--" +
                                             std::string(agent::kDeviceListMaxBytes, '-') + "-->" +
                                             "</device-set>\n"},
    };
    int hour = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_server.putDataFile(file, c.body);
        // A new modification time, so that the server answers 200.
        boost::filesystem::last_write_time(m_server.dataFolder() + "/" + file,
                                           std::time(nullptr) + 3600 * ++hour);
        EXPECT_TRUE(download(url, options, fetched));
        EXPECT_FALSE(fetched.confirmed);
        EXPECT_EQ(devicetest::textOf(fetched.body), good);
        // The rejected answer's tree is not handed back for the cached body.
        EXPECT_TRUE(fetched.document.isNull());
    }
    EXPECT_EQ(statuses(file).back(), "200");

    // The update loop keeps using the cached list and tries again in an hour.
    auto handler = std::make_unique<DeviceFilterHandler>(timing(1h));
    ASSERT_TRUE(m_log->waitFor(kTag, "Next update in 1 hour.", 1, 20s))
        << ::testing::PrintToString(m_log->texts(kTag));
    EXPECT_EQ(m_log->count(kTag, kUpToDate), 0u);
    EXPECT_EQ(handler->copySupportedDevices().size(), 2u);
    handler.reset();
}

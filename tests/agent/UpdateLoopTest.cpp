// The update loop with a download function under the test's control: log
// lines, intervals, exit requests and the lists it leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceTestSupport.h"
#include "LoopTestSupport.h"
#include "agent/DeviceFilterHandler.h"
#include "agent/ServerEnvironment.h"
#include "base/HttpRequest.h"
#include "support/ManualClock.h"
#include "support/Platform.h"
#include "sys/Bundle.h"
#include "sys/Clock.h"

using namespace std::chrono_literals;
using agent::DeviceFilterHandler;
using agent::DeviceListKind;
using devicetest::bytesOf;
using devicetest::kBase;
using devicetest::kSupportedUrl;
using devicetest::kUnsupportedUrl;
using devicetest::timing;

namespace {
constexpr char kTag[] = "DeviceFilterHandler";

class UpdateLoop : public testing::Test {
protected:
    void SetUp() override {
        base::setDownloadServerBase(kBase);
        testsupport::changePlatform(
            m_platformScope, [&](sys::PlatformContext& c) { c.mainBundlePath = m_bundle.path(); });
        m_log = devicetest::captureLog();
    }
    void TearDown() override { m_platformScope.reset(); }

    void writeConfig(const std::string& interval) {
        devicetest::writeFile(m_home / ".local/share/Tavo/Orbela Tandem/ot-config.xml",
                              "<?xml version=\"1.0\" "
                              "encoding=\"UTF-8\"?>\n<config><device-support><update-interval>" +
                                  interval + "</update-interval></device-support></config>\n");
    }

    // The loop was started and told to exit before any update: nothing was
    // requested, and it logged only its start and its end.
    void expectEndedBeforeAnyUpdate() {
        EXPECT_TRUE(m_server.requests().empty());
        EXPECT_EQ(m_log->texts(kTag),
                  (std::vector<std::string>{"Start device filter update loop.",
                                            "Exit requested. Terminating update loop.",
                                            "Device filter update loop terminated."}));
    }

    devicetest::TempHome m_home;
    devicetest::TestBundle m_bundle;
    testsupport::PlatformScope m_platformScope;
    std::shared_ptr<devicetest::CapturedLog> m_log;
    devicetest::ListServer m_server;
};

} // namespace

TEST_F(UpdateLoop, BothListsConfirmedGiveTheDailyIntervalAndExitEndsTheWaitAtOnce) {
    m_server.set(kSupportedUrl,
                 devicetest::supportedDocument(200, {{"18d1", "4ee1"}, {"04e8", "6860"}}), true);
    m_server.set(kUnsupportedUrl,
                 "<device-set><Revision-version>200</Revision-version><devices><device>Tab</device>"
                 "<device>Watch</device></devices></device-set>",
                 true);
    auto before = std::chrono::system_clock::now();
    auto handler = std::make_unique<DeviceFilterHandler>(timing(1h), m_server.function());
    ASSERT_TRUE(m_log->waitFor(kTag, "Next update in 24 hours."));

    EXPECT_EQ(m_log->texts(kTag), (std::vector<std::string>{
                                      "Start device filter update loop.",
                                      "Updating supported devices...",
                                      "Remote devices XML revision: 200",
                                      "Updating unsupported devices...",
                                      "Remote devices XML revision: 200",
                                      "Device lists are up to date.",
                                      "Next update in 24 hours.",
                                  }));
    EXPECT_EQ(m_server.requests(), (std::vector<std::string>{kSupportedUrl, kUnsupportedUrl}));
    EXPECT_EQ(handler->copySupportedDevices(),
              (std::vector<agent::DeviceIdentification>{{0x18d1, 0x4ee1, "t", false},
                                                        {0x04e8, 0x6860, "t", false}}));
    EXPECT_EQ(handler->copyUnsupportedDevices(), (std::vector<std::string>{"Tab", "Watch"}));
    EXPECT_EQ(handler->listTexts(DeviceListKind::Supported).status,
              "Device list xml was successfully downloaded!");
    EXPECT_EQ(handler->listTexts(DeviceListKind::Supported).localRevision, "120");
    EXPECT_EQ(handler->listTexts(DeviceListKind::Supported).remoteRevision, "200");
    EXPECT_FALSE(handler->systest());
    // The next cycle is 24 hours away on the wall clock.
    auto next = handler->nextUpdateTime();
    EXPECT_GE(next, before + 24h);
    EXPECT_LE(next, std::chrono::system_clock::now() + 24h);

    // Returning at all shows the exit request ended the 24-hour wait.
    handler.reset();
    auto lines = m_log->texts(kTag);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Exit requested. Terminating update loop.");
    EXPECT_EQ(lines.back(), "Device filter update loop terminated.");
    EXPECT_EQ(m_server.requests().size(), 2u);
}

TEST_F(UpdateLoop, AListThatIsNotConfirmedBringsTheNextCycleForward) {
    m_server.set(kSupportedUrl, devicetest::supportedDocument(200, {{"18d1", "4ee1"}}), true);
    // The unsupported list comes from the cache only: bytes, but not confirmed.
    m_server.set(kUnsupportedUrl,
                 "<device-set><devices><device>Cached</device></devices></device-set>", false);
    auto handler = std::make_unique<DeviceFilterHandler>(timing(100ms), m_server.function());
    ASSERT_TRUE(m_log->waitFor(kTag, "Next update in 1 hour.", 2));
    handler.reset();
    auto lines = m_log->texts(kTag);
    EXPECT_EQ(
        m_log->count(
            kTag, "At least one list is not guaranteed to be up to date. Will try again sooner."),
        m_log->count(kTag, "Next update in 1 hour."));
    EXPECT_EQ(m_log->count(kTag, "Device lists are up to date."), 0u);
    // Each further cycle came one (short) hour after the previous one.
    EXPECT_GE(m_server.requests().size(), 4u);
}

TEST_F(UpdateLoop, SystestUsesMinuteIntervals) {
    struct Case {
        std::string setting;
        bool confirmed;
        bool systest;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"systest", true, true, "Next update in 5 minutes."},
        {"SysTest", false, true, "Next update in 1 minute."},
        {"SYSTEST", true, true, "Next update in 5 minutes."},
        {"systest ", true, false, "Next update in 24 hours."},
        {"production", false, false, "Next update in 1 hour."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        writeConfig(c.setting);
        m_log->clear();
        m_server.set(kSupportedUrl, devicetest::supportedDocument(200, {{"1", "2"}}), c.confirmed);
        m_server.set(kUnsupportedUrl, "<device-set/>", true);
        auto handler = std::make_unique<DeviceFilterHandler>(timing(1h, 1h), m_server.function());
        ASSERT_TRUE(m_log->waitFor(kTag, c.line));
        EXPECT_EQ(handler->systest(), c.systest);
        auto lines = m_log->texts(kTag);
        if (c.systest) {
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[0], "Systest is enabled. Will use shorter update intervals.");
            EXPECT_EQ(lines[1], "Start device filter update loop.");
        } else {
            EXPECT_EQ(lines[0], "Start device filter update loop.");
        }
        handler.reset();
    }
}

TEST_F(UpdateLoop, ConfigurationIsReadOnceAtTheStartOfTheThread) {
    writeConfig("systest");
    m_server.set(kSupportedUrl, devicetest::supportedDocument(200, {{"1", "2"}}), true);
    m_server.set(kUnsupportedUrl, "<device-set/>", true);
    // Minutes are short here: cycles repeat, and the setting changed on disk
    // after the start makes no difference to them.
    auto handler = std::make_unique<DeviceFilterHandler>(timing(1h, 20ms), m_server.function());
    ASSERT_TRUE(m_log->waitFor(kTag, "Next update in 5 minutes."));
    writeConfig("off");
    ASSERT_TRUE(m_log->waitFor(kTag, "Next update in 5 minutes.", 3));
    handler.reset();
    EXPECT_EQ(m_log->count(kTag, "Next update in 24 hours."), 0u);
    EXPECT_EQ(m_log->count(kTag, "Systest is enabled. Will use shorter update intervals."), 1u);
}

TEST_F(UpdateLoop, ExitRequestDuringACycleWaitsForTheCycle) {
    m_server.set(kSupportedUrl, devicetest::supportedDocument(200, {{"1", "2"}}), true);
    m_server.set(kUnsupportedUrl, "<device-set/>", true);
    m_server.holdRequests(true);
    // The updater's cancel flag, set first thing by the destructor: it shows
    // that the exit request has been made.
    std::atomic<const base::CancelFlag*> cancel{nullptr};
    agent::ListDownloadFunction download =
        [&cancel, inner = m_server.function()](const std::string& url,
                                               const agent::ListDownloadOptions& options,
                                               agent::ListDownload& result) {
            cancel = options.cancelFlag;
            return inner(url, options, result);
        };
    auto handler = std::make_unique<DeviceFilterHandler>(timing(1h), download);
    ASSERT_TRUE(m_server.waitForHeldRequest());

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        handler.reset();
        destroyed = true;
    });
    // shutDown() notifies the flag when it sets it.
    cancel.load()->wait(false);
    // The exit was requested while the request is held: the destructor waits
    // for the cycle, which has not ended.
    EXPECT_EQ(m_server.held(), 1);
    EXPECT_FALSE(destroyed.load());
    EXPECT_EQ(m_log->count(kTag, "Exit requested. Terminating update loop."), 0u);
    m_server.holdRequests(false);
    destroyer.join();
    EXPECT_TRUE(destroyed.load());

    auto lines = m_log->texts(kTag);
    ASSERT_GE(lines.size(), 4u);
    // The cycle ran to its end, both lists included, before the loop ended.
    EXPECT_EQ(m_server.requests().size(), 2u);
    EXPECT_EQ(lines[lines.size() - 4], "Device lists are up to date.");
    EXPECT_EQ(lines[lines.size() - 3], "Next update in 24 hours.");
    EXPECT_EQ(lines[lines.size() - 2], "Exit requested. Terminating update loop.");
    EXPECT_EQ(lines[lines.size() - 1], "Device filter update loop terminated.");
}

TEST_F(UpdateLoop, ExitDuringTheStartDelayEndsBeforeAnyDownload) {
    testsupport::ManualClock clock;
    sys::ScopedClockForTesting clockScope(clock);
    agent::UpdaterTiming t = timing(1h);
    t.startDelay = 5s;
    auto handler = std::make_unique<DeviceFilterHandler>(t, m_server.function());
    // The clock stands still: the exit request falls inside the delay.
    ASSERT_TRUE(clock.waitForSleeps(1));
    EXPECT_TRUE(m_log->texts(kTag).empty());
    handler.reset();
    EXPECT_EQ(clock.sleeps(), 1u);
    expectEndedBeforeAnyUpdate();
}

TEST_F(UpdateLoop, WaitsTheStartDelayThenEachIntervalOnTheClock) {
    testsupport::ManualClock clock;
    sys::ScopedClockForTesting clockScope(clock);
    const sys::WallTime start = clock.wallNow();
    m_server.set(kSupportedUrl, devicetest::supportedDocument(200, {{"1", "2"}}), true);
    m_server.set(kUnsupportedUrl, "<device-set/>", true);
    // The product's waits: 5 seconds, then 24 hours while both lists are
    // confirmed.
    auto handler =
        std::make_unique<DeviceFilterHandler>(agent::UpdaterTiming(), m_server.function());
    ASSERT_TRUE(clock.waitForSleeps(1));
    clock.advance(4999ms);
    ASSERT_TRUE(clock.waitForSleeps(2));
    EXPECT_TRUE(m_server.requests().empty());
    EXPECT_TRUE(m_log->texts(kTag).empty());

    clock.advance(1ms);
    ASSERT_TRUE(m_log->waitFor(kTag, "Next update in 24 hours."));
    EXPECT_EQ(m_server.requests().size(), 2u);
    EXPECT_EQ(handler->nextUpdateTime(), start + 5s + 24h);

    ASSERT_TRUE(clock.waitForSleeps(3));
    clock.advance(24h - 1ms);
    ASSERT_TRUE(clock.waitForSleeps(4));
    EXPECT_EQ(m_server.requests().size(), 2u);
    clock.advance(1ms);
    ASSERT_TRUE(m_log->waitFor(kTag, "Next update in 24 hours.", 2));
    EXPECT_EQ(m_server.requests().size(), 4u);
    EXPECT_EQ(handler->nextUpdateTime(), start + 5s + 48h);
    handler.reset();
}

TEST_F(UpdateLoop, AWallClockSetBackDelaysTheUpdate) {
    testsupport::ManualClock clock;
    sys::ScopedClockForTesting clockScope(clock);
    m_server.set(kSupportedUrl, devicetest::supportedDocument(200, {{"1", "2"}}), true);
    m_server.set(kUnsupportedUrl, "<device-set/>", true);
    auto handler = std::make_unique<DeviceFilterHandler>(timing(1h), m_server.function());
    ASSERT_TRUE(m_log->waitFor(kTag, "Next update in 24 hours."));
    // Without a start delay the first wait is the one for the next update.
    ASSERT_TRUE(clock.waitForSleeps(1));
    clock.setWallTime(clock.wallNow() - 1h);
    ASSERT_TRUE(clock.waitForSleeps(2));
    // 24 hours on, the wall clock is an hour short of the update's time.
    clock.advance(24h);
    ASSERT_TRUE(clock.waitForSleeps(3));
    EXPECT_EQ(m_server.requests().size(), 2u);
    clock.advance(1h);
    ASSERT_TRUE(m_log->waitFor(kTag, "Next update in 24 hours.", 2));
    EXPECT_EQ(m_server.requests().size(), 4u);
    handler.reset();
}

TEST_F(UpdateLoop, ExitEndsTheDefaultStartDelayAtOnce) {
    // Without a wait of the test's, the delay is waited on the loop's own
    // condition: destruction returning at all shows the hour was cut short.
    agent::UpdaterTiming t = timing(1h);
    t.startDelay = 1h;
    auto handler = std::make_unique<DeviceFilterHandler>(t, m_server.function());
    handler.reset();
    expectEndedBeforeAnyUpdate();
}

TEST_F(UpdateLoop, ListsKeepTheirContentsWhenAFetchGivesNothing) {
    // No local copies in the bundle: a failed download gives no bytes at all.
    devicetest::TestBundle emptyBundle(false);
    testsupport::changePlatform(
        m_platformScope, [&](sys::PlatformContext& c) { c.mainBundlePath = emptyBundle.path(); });
    m_server.set(kSupportedUrl, devicetest::supportedDocument(200, {{"18d1", "4ee1"}}), true);
    m_server.set(kUnsupportedUrl,
                 "<device-set><devices><device>Tab</device></devices></device-set>", true);
    auto handler = std::make_unique<DeviceFilterHandler>(timing(20ms), m_server.function());
    ASSERT_TRUE(m_log->waitFor(kTag, "Next update in 24 hours."));
    m_server.failAll();
    ASSERT_TRUE(m_log->waitFor(kTag, "Next update in 1 hour.", 2));
    EXPECT_EQ(handler->copySupportedDevices().size(), 1u);
    EXPECT_EQ(handler->copyUnsupportedDevices(), (std::vector<std::string>{"Tab"}));
    EXPECT_EQ(handler->listTexts(DeviceListKind::Unsupported).status,
              "Failed to download device list! offline");
    handler.reset();
}

TEST_F(UpdateLoop, EnvironmentTableSelectsTheUrlPath) {
    // The table is process-wide: put back what this test changes, also when
    // an expectation fails, so that a repeated run starts from the defaults.
    struct RestoreEnvironments {
        ~RestoreEnvironments() {
            for (uint32_t service : {7u, uint32_t{agent::kServiceSupportedDevices},
                                     uint32_t{agent::kServiceUnsupportedDevices}})
                agent::setServerEnvironment(service, 0);
        }
    } restore;
    EXPECT_EQ(agent::serverEnvironment(7), 0);
    agent::setServerEnvironment(7, 3);
    EXPECT_EQ(agent::serverEnvironment(7), 3);
    agent::setServerEnvironment(7, 2);
    EXPECT_EQ(agent::serverEnvironment(7), 2);
    EXPECT_EQ(agent::environmentPath(0), "/production");
    EXPECT_EQ(agent::environmentPath(1), "/production");
    EXPECT_EQ(agent::environmentPath(2), "/sandbox");
    EXPECT_EQ(agent::environmentPath(3), "/stage");
    EXPECT_EQ(agent::environmentPath(-1), "/production");
    EXPECT_EQ(agent::environmentPath(4), "/production");

    // The supported list on stage, the unsupported one on the sandbox.
    agent::setServerEnvironment(agent::kServiceSupportedDevices, agent::kEnvironmentStage);
    agent::setServerEnvironment(agent::kServiceUnsupportedDevices, agent::kEnvironmentSandbox);
    auto handler = std::make_unique<DeviceFilterHandler>(timing(1h), m_server.function());
    ASSERT_TRUE(m_log->waitFor(kTag, "Next update in 1 hour."));
    handler.reset();
    EXPECT_EQ(m_server.requests(),
              (std::vector<std::string>{
                  std::string(kBase) + "/stage/ot/data/ot-supported-devices.xml",
                  std::string(kBase) + "/sandbox/ot/data/ot-unsupported-devices.xml"}));
}

// The service runtime in this process: it starts the service's threads,
// wires USB arrivals to the device launcher and tears everything down in
// order, joining what it started.

#include <thread>

#include "agent/ServiceRuntime.h"
#include "base/HttpRequest.h"
#include "base/Logging.h"
#include "support/AgentTestSupport.h"
#include "support/Platform.h"

using namespace agenttest;

namespace {

std::string fixtureText(const std::string& name) {
    return readText(std::string(OT_FIXTURES_DIR) + "/device/" + name);
}

class ServiceRuntimeTest : public TempHome {
protected:
    // A device folder as sysfs shows it, moved into the watched folder whole.
    void attach(const std::string& name, const std::string& vendor, const std::string& product) {
        const std::string staging = root() + "/staging/" + name;
        fs::create_directories(staging);
        writeText(staging + "/idVendor", vendor + "\n");
        writeText(staging + "/idProduct", product + "\n");
        fs::rename(staging, usbFolder() + "/" + name);
    }
    std::string usbFolder() const { return root() + "/usb"; }

    // A download step that serves the supported list and an empty unsupported
    // one, both confirmed.
    static agent::ListDownloadFunction listServer() {
        return [](const std::string& url, const agent::ListDownloadOptions&,
                  agent::ListDownload& result) {
            result = agent::ListDownload();
            std::string text = url.find("unsupported") != std::string::npos
                                   ? std::string("<device-set/>")
                                   : fixtureText("bundle-ot-supported-devices.xml");
            result.body.assign(text.begin(), text.end());
            result.confirmed = true;
            return true;
        };
    }
};

TEST_F(ServiceRuntimeTest, ArrivalsReachTheLauncherAndStopJoinsEverythingBeforeTheLogCloses) {
    fs::create_directories(usbFolder());
    sys::ScopedPlatformContext platform(testsupport::contextWith([&](sys::PlatformContext& c) {
        c.mainBundlePath = OT_BUNDLE_DIR;
        c.usbRegistryRoot = usbFolder();
        c.applicationSearchFolders = {root() + "/nowhere"};
    }));
    agent::ServiceOptions options;
    options.usbArrivals = agent::UsbArrivals::SimulatedFolder;
    options.simulatedUsbFolder = usbFolder();
    options.updaterTiming.startDelay = std::chrono::microseconds(0);
    options.listDownload = listServer();
    agent::ServiceRuntime runtime(options);
    runtime.start();
    ASSERT_TRUE(runtime.watchesUsb());
    const std::string logPath = runtime.logPath();
    ASSERT_FALSE(logPath.empty());
    auto hasLine = [&](const std::string& text) {
        return waitForFile(logPath, 20, [&](const std::string& log) {
            return log.find("ms " + text + "\n") != std::string::npos;
        });
    };
    ASSERT_TRUE(hasLine("DeviceFilterHandler Device lists are up to date.")) << readText(logPath);

    // A listed phone: the launcher looks for the desktop application (which
    // is not installed here).
    attach("1-1", "18d1", "4ee1");
    ASSERT_TRUE(hasLine("Agent Launch path not found, done")) << readText(logPath);

    runtime.stop();
    // The loop's exit lines are the last the log got: the arrival watch, the
    // launchers and the network services went silently after it, the log last.
    std::vector<std::string> log = lines(readText(logPath));
    ASSERT_GE(log.size(), 2u);
    EXPECT_NE(log[log.size() - 2].find("ms DeviceFilterHandler Exit requested."),
              std::string::npos);
    EXPECT_NE(log.back().find("ms DeviceFilterHandler Device filter update loop terminated."),
              std::string::npos);
    // Every service is released: nothing is registered any more.
    base::logMessage("Agent", "after stop");
    data::Bytes body;
    bool confirmed = true;
    EXPECT_FALSE(
        base::httpDownload("https://127.0.0.1:1/x", body, confirmed, false, false, false, nullptr));
    EXPECT_EQ(lines(readText(logPath)), log);
    runtime.stop();
}

} // namespace

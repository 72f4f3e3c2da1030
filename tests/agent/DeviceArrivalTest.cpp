// The device launcher and the USB device callback, with a fake sysfs tree and
// a stub desktop application that records each start.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "sys/FileUrl.h"
#include <vector>

#include "DeviceTestSupport.h"
#include "LoopTestSupport.h"
#include "agent/DeviceFilterHandler.h"
#include "agent/DeviceLauncher.h"
#include "agent/UsbDeviceWatch.h"
#include "base/HttpRequest.h"
#include "support/Events.h"
#include "support/FakeUserManager.h"
#include "support/Platform.h"
#include "sys/Bundle.h"
#include "sys/Preferences.h"
#include "sys/UsbRegistry.h"
#include "sys/Workspace.h"

using data::Var;

using namespace std::chrono_literals;
using agent::DeviceFilterHandler;
using agent::DeviceLauncher;
using devicetest::kBase;
using devicetest::kSupportedUrl;
using devicetest::kUnsupportedUrl;

namespace {

// Texts the launcher logs under the "Agent" category; the cases compare the exact sequence of
// them.
constexpr char kAgent[] = "Agent";
constexpr char kFound[] = "Launch path found, launching";
constexpr char kSearching[] = "Launch path not found, searching for default install";
constexpr char kNotFound[] = "Launch path not found, done";

// A desktop-application bundle whose executable is a script that appends a
// line to a marker file each time it starts.
std::string makeStubApplication(const std::string& bundlePath, const std::string& marker) {
    // The bundle identifier written here is the one setLastLaunchPath stores the preference under
    // and waitForStubToQuit finds running stubs by.
    devicetest::writeFile(
        bundlePath + "/Contents/Info.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleIdentifier</key><string>com.tavomobile.Orbela-Tandem</string>"
        "<key>CFBundleExecutable</key><string>Orbela Tandem</string>"
        "</dict></plist>\n");
    std::string executable = bundlePath + "/Contents/MacOS/Orbela Tandem";
    // Each start appends one "started" line, so startsRecorded's newline count equals the number
    // of starts; the quotes keep the marker path one shell word.
    devicetest::writeFile(executable, "#!/bin/sh\necho started >> '" + marker + "'\n");
    // Mode 0755 makes the script runnable.
    chmod(executable.c_str(), 0755);
    return bundlePath;
}

// The stub records its start and quits; a launch while the previous instance
// is still exiting is rightly refused as a second instance, so cases that
// expect a new start wait for the previous one to be gone. Only this case's
// stubs count: other test programs run theirs beside it.
void waitForStubToQuit(const std::string& home) {
    // canonical resolves links in the temporary home so the prefix is compared in resolved form;
    // the trailing slash keeps a sibling folder that shares the prefix from matching.
    const std::string root = boost::filesystem::canonical(home).string() + "/";
    auto ours = [&] {
        std::vector<sys::RunningApplication> stubs;
        for (const sys::RunningApplication& stub :
             sys::runningApplications("com.tavomobile.Orbela-Tandem"))
            if (stub.bundlePath.compare(0, root.size(), root) == 0)
                stubs.push_back(stub);
        return stubs;
    };
    // Each of this case's stubs must exit, and a fresh listing afterwards must be empty.
    for (const sys::RunningApplication& stub : ours())
        EXPECT_TRUE(testsupport::waitForExit(stub.pid));
    EXPECT_TRUE(ours().empty());
}

void setLastLaunchPath(const Var& value) {
    sys::UserDefaults defaults("com.tavomobile.Orbela-Tandem");
    defaults.setValue("LastLaunchPath", value);
    // A fatal assertion here ends only this helper, not the calling test.
    ASSERT_TRUE(defaults.synchronize().ok());
}

// Number of starts the marker file records, waiting (on changes to its
// folder) up to `limit` for at least `atLeast` of them.
size_t startsRecorded(const std::string& marker, size_t atLeast,
                      std::chrono::milliseconds limit = 5s) {
    // Holds the latest count, so on timeout the caller still gets what was recorded; with atLeast
    // 0 the check passes at once and the current count comes back without waiting.
    size_t lines = 0;
    testsupport::waitForFiles(
        boost::filesystem::path(marker).parent_path().string(),
        [&] {
            std::string text = devicetest::readFile(marker);
            lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
            return lines >= atLeast;
        },
        limit);
    return lines;
}

// A fake sysfs: devices/pci0000:00/usb1/<name> folders with idVendor and
// idProduct files, and bus/usb/devices/<name> links to them.
class FakeUsbTree {
public:
    // The platform context points the USB registry at the fake bus folder while the tree lives;
    // m_platform, declared last, is destroyed first, so that scope ends before the folder goes.
    FakeUsbTree() {
        m_devices = m_folder / "devices/pci0000:00/usb1";
        m_bus = m_folder / "bus/usb/devices";
        boost::filesystem::create_directories(m_devices);
        boost::filesystem::create_directories(m_bus);
        m_platform.emplace(
            testsupport::contextWith([&](sys::PlatformContext& c) { c.usbRegistryRoot = m_bus; }));
    }

    // Adds a device; an empty vendor or product leaves that file out.
    std::string addDevice(const std::string& name, const std::string& vendor,
                          const std::string& product) {
        std::string folder = m_devices + "/" + name;
        boost::filesystem::create_directories(folder);
        if (!vendor.empty())
            devicetest::writeFile(folder + "/idVendor", vendor + "\n");
        if (!product.empty())
            devicetest::writeFile(folder + "/idProduct", product + "\n");
        // The registry lists the bus links, so the link path is returned, not the device folder.
        boost::filesystem::create_directory_symlink(folder, m_bus + "/" + name);
        return m_bus + "/" + name;
    }
    const std::string& devicesFolder() const { return m_devices; }

private:
    devicetest::TempFolder m_folder;
    std::string m_devices;
    std::string m_bus;
    testsupport::PlatformScope m_platform;
};

// The application is started by a stand-in for the user's service manager,
// as it is in a desktop session.
class DeviceArrival : public testing::Test {
protected:
    // XDG_RUNTIME_DIR is set to home/run before the fake user manager listens there, so launches
    // reach that manager.
    void SetUp() override {
        base::setDownloadServerBase(kBase);
        testsupport::changePlatform(
            m_platformScope, [&](sys::PlatformContext& c) { c.mainBundlePath = m_bundle.path(); });
        m_marker = m_home / "desktop-started.txt";
        m_log = devicetest::captureLog();
        m_home.set("XDG_RUNTIME_DIR", m_home / "run");
        m_manager.emplace(m_home / "run");
        ASSERT_TRUE(m_manager->listening());
    }
    void TearDown() override {
        // The platform scope ends before the user manager is destroyed.
        m_platformScope.reset();
        m_manager.reset();
    }

    // An updater whose first cycle has filled the supported list from the
    // server table (Pixel 7 in two modes, Galaxy S21).
    std::unique_ptr<DeviceFilterHandler> readyHandler(std::chrono::microseconds hour = 1h) {
        // The supported list comes from the fixture, and the unsupported list is an empty
        // device-set.
        m_server.set(kSupportedUrl,
                     devicetest::readFile(devicetest::fixture("bundle-ot-supported-devices.xml")),
                     true);
        m_server.set(kUnsupportedUrl, "<device-set/>", true);
        agent::UpdaterTiming timing;
        timing.startDelay = 0us;
        // A short hour lets a case reach a second update cycle quickly, as the several-threads
        // case does with 30 ms.
        timing.hour = hour;
        auto handler = std::make_unique<DeviceFilterHandler>(timing, m_server.function());
        // Returns only after the first cycle logs completion, so the supported list is already
        // filled.
        EXPECT_TRUE(m_log->waitFor("DeviceFilterHandler", "Device lists are up to date."));
        return handler;
    }

    devicetest::TempHome m_home;
    devicetest::TestBundle m_bundle;
    std::optional<testsupport::FakeUserManager> m_manager;
    testsupport::PlatformScope m_platformScope;
    std::string m_marker;
    std::shared_ptr<devicetest::CapturedLog> m_log;
    devicetest::ListServer m_server;
};

} // namespace

TEST_F(DeviceArrival, LauncherOpensTheApplicationNamedByLastLaunchPath) {
    std::string app = makeStubApplication(m_home / "Elsewhere/Orbela Tandem.app", m_marker);
    setLastLaunchPath(Var(app));
    auto launcher = std::make_shared<DeviceLauncher>();
    // The preference's path comes back as a file URL that converts back to the same path.
    std::optional<std::string> url = launcher->findLaunchUrl();
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(sys::pathFromFileUrl(*url), app);
    // Cleared so only the launch's own lines are compared.
    m_log->clear();
    launcher->launchDesktopApplication();
    EXPECT_EQ(m_log->texts(kAgent), std::vector<std::string>{kFound});
    EXPECT_EQ(startsRecorded(m_marker, 1), 1u);
}

TEST_F(DeviceArrival, LauncherFallsBackToTheInstalledApplication) {
    struct Case {
        const char* name;
        Var preference; // Null: not set
    };
    // The preference persists between cases, so "preference unset" runs first, before any value is
    // written; each case makes the launcher search and find the stub under home/Applications.
    const std::vector<Case> cases = {
        {"preference unset", Var()},
        {"preference empty text", Var("")},
        {"preference not text", Var(42)},
    };
    std::string installed =
        makeStubApplication(m_home / "Applications/Orbela Tandem.app", m_marker);
    size_t starts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.preference.isNull())
            setLastLaunchPath(c.preference);
        m_log->clear();
        DeviceLauncher launcher;
        launcher.launchDesktopApplication();
        EXPECT_EQ(m_log->texts(kAgent), (std::vector<std::string>{kSearching, kFound}));
        // The marker accumulates over the cases, so the third case expects three lines.
        EXPECT_EQ(startsRecorded(m_marker, ++starts), starts);
        // Otherwise the next case's launch could be refused as a second instance.
        waitForStubToQuit(m_home.path());
    }
}

TEST_F(DeviceArrival, LauncherWithoutAnyApplicationOpensNothing) {
    DeviceLauncher launcher;
    EXPECT_FALSE(launcher.findLaunchUrl().has_value());
    m_log->clear();
    // With no preference and no installed stub, both search lines are logged, NotFound is returned
    // and the manager saw no start.
    EXPECT_EQ(launcher.openDesktopApplication(), DeviceLauncher::LaunchOutcome::NotFound);
    EXPECT_EQ(m_log->texts(kAgent), (std::vector<std::string>{kSearching, kNotFound}));
    EXPECT_TRUE(m_manager->starts().empty());
}

TEST_F(DeviceArrival, AFailedLaunchSaysWhyAfterTheLaunchLine) {
    // A stale preference is used unchanged, and the user manager failing to
    // start a present application: neither is reported as a success.
    std::string app = makeStubApplication(m_home / "Elsewhere/Orbela Tandem.app", m_marker);
    struct Case {
        const char* name;
        std::string path;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"the application is gone", m_home / "Gone/Orbela Tandem.app", "no application at"},
        {"the user manager fails the start", app, "could not start app-orbela-"},
    };
    // Every start the fake manager receives fails; this matters only in the second case, where the
    // application exists.
    m_manager->setJobResult("failed");
    DeviceLauncher launcher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setLastLaunchPath(Var(c.path));
        m_log->clear();
        EXPECT_EQ(launcher.openDesktopApplication(), DeviceLauncher::LaunchOutcome::Failed);
        std::vector<std::string> lines = m_log->texts(kAgent);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], kFound);
        // rfind at position 0 checks that the line starts with the prefix naming the path.
        EXPECT_EQ(lines[1].rfind("Failed to launch " + c.path + ": ", 0), 0u) << lines[1];
        EXPECT_NE(lines[1].find(c.reason), std::string::npos) << lines[1];
    }
    // With atLeast 0 the count is read at once; neither case may have run the stub.
    EXPECT_EQ(startsRecorded(m_marker, 0), 0u);
}

TEST_F(DeviceArrival, WithoutAUserManagerTheServiceStartsTheApplicationAndSaysSo) {
    std::string app = makeStubApplication(m_home / "Elsewhere/Orbela Tandem.app", m_marker);
    setLastLaunchPath(Var(app));
    // With no fake manager listening in the runtime folder, the stub still starts once and a
    // second line reports that no user service manager took it.
    m_manager.reset();
    DeviceLauncher launcher;
    m_log->clear();
    EXPECT_EQ(launcher.openDesktopApplication(), DeviceLauncher::LaunchOutcome::Opened);
    std::vector<std::string> lines = m_log->texts(kAgent);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], kFound);
    EXPECT_EQ(lines[1].rfind("No user service manager took the application (", 0), 0u) << lines[1];
    EXPECT_EQ(startsRecorded(m_marker, 1), 1u);
}

TEST_F(DeviceArrival, FileUrlsRoundTrip) {
    // Paths with a percent sign, '#', '?', a non-ASCII letter and spaces must come back unchanged,
    // and no URL may hold a raw space.
    for (const std::string& path : {std::string("/Applications/Orbela Tandem.app"),
                                    std::string("/a/100%/b#c?d"), std::string("/home/ü/x y.app")}) {
        std::string url = sys::fileUrlFromPath(path);
        EXPECT_EQ(url.find(' '), std::string::npos);
        EXPECT_EQ(sys::pathFromFileUrl(url), path);
    }
    EXPECT_EQ(sys::fileUrlFromPath("/Applications/Orbela Tandem.app"),
              "file:///Applications/Orbela%20Tandem.app");
    // A localhost host is accepted; any other host, another scheme or an encoded NUL gives an
    // empty path.
    EXPECT_EQ(sys::pathFromFileUrl("file://localhost/tmp/x"), "/tmp/x");
    EXPECT_EQ(sys::pathFromFileUrl("file://host/tmp/x"), "");
    EXPECT_EQ(sys::pathFromFileUrl("https://a/b"), "");
    EXPECT_EQ(sys::pathFromFileUrl("file:///a%00b"), "");
}

TEST_F(DeviceArrival, RegistryEntriesReadTheirIdentifiersFromThemselvesOrTheirParents) {
    FakeUsbTree tree;
    std::string phone = tree.addDevice("1-1", "18d1", "4ee1");
    // An interface folder below the device holds no identifiers of its own.
    boost::filesystem::create_directories(tree.devicesFolder() + "/1-1/1-1:1.0");
    std::string noVendor = tree.addDevice("1-2", "", "0678");
    std::string garbage = tree.addDevice("1-3", "zz", "0x12");

    EXPECT_EQ(agent::readUsbIds(sys::UsbRegistryEntry(phone)), std::make_pair(0x18d1u, 0x4ee1u));
    // The interface folder has no files of its own and reads the identifiers of the device above
    // it.
    EXPECT_EQ(agent::readUsbIds(sys::UsbRegistryEntry(tree.devicesFolder() + "/1-1/1-1:1.0")),
              std::make_pair(0x18d1u, 0x4ee1u));
    // A missing idVendor file reads as 0.
    EXPECT_EQ(agent::readUsbIds(sys::UsbRegistryEntry(noVendor)), std::make_pair(0u, 0x0678u));
    // "zz" is not hex and gives 0, while "0x12" parses to 0x12; a missing folder gives (0, 0).
    EXPECT_EQ(agent::readUsbIds(sys::UsbRegistryEntry(garbage)), std::make_pair(0u, 0x12u));
    EXPECT_EQ(agent::readUsbIds(sys::UsbRegistryEntry(tree.devicesFolder() + "/missing")),
              std::make_pair(0u, 0u));

    // The registry hands out the devices that have a vendor file, in name order, until empty.
    sys::UsbDeviceIterator it = sys::matchingUsbDevices();
    // 1-2 has no idVendor file and is skipped; 1-3's file exists, unreadable or not, so it is
    // listed; after the last device next() gives an invalid entry and empty() holds.
    EXPECT_EQ(it.next().path(), phone);
    EXPECT_EQ(it.next().path(), garbage);
    EXPECT_FALSE(it.next().isValid());
    EXPECT_TRUE(it.empty());
}

TEST_F(DeviceArrival, SupportedPhoneOpensTheDesktopApplicationAndOthersDoNot) {
    std::string app = makeStubApplication(m_home / "Elsewhere/Orbela Tandem.app", m_marker);
    setLastLaunchPath(Var(app));
    auto handler = readyHandler();
    DeviceLauncher launcher;

    struct Case {
        const char* name;
        uint32_t vendor, product;
        bool launches;
    };
    // Pairs checked against the fixture's table: product 0x5ee2 launches while 0x4ee3 does not,
    // and a zero vendor prints "VendorID is missing" and never launches.
    const std::vector<Case> cases = {
        {"Pixel 7 in media-transfer mode", 0x18d1, 0x4ee1, true},
        {"upper product bits are ignored", 0x18d1, 0x5ee2, true},
        {"Galaxy S21", 0x04e8, 0x6860, true},
        {"unknown product of a known vendor", 0x18d1, 0x4ee3, false},
        {"unknown vendor", 0x1234, 0x5678, false},
        {"no vendor", 0, 0x4ee1, false},
    };
    size_t starts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_log->clear();
        testing::internal::CaptureStdout();
        agent::handleDeviceArrival(*handler, &launcher, c.vendor, c.product);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.vendor == 0 ? "VendorID is missing\n" : "");
        EXPECT_EQ(m_log->texts(kAgent),
                  c.launches ? std::vector<std::string>{kFound} : std::vector<std::string>{});
        if (c.launches)
            ++starts;
        // A start is waited for up to 5 s; where none is expected, 100 ms is enough to see that no
        // line was added.
        EXPECT_EQ(startsRecorded(m_marker, starts, c.launches ? 5s : 100ms), starts);
        waitForStubToQuit(m_home.path());
    }
    // The handler is destroyed while the fixture's server still exists.
    handler.reset();
}

TEST_F(DeviceArrival, ThreeMatchedDevicesLeadToThreeChecksAndTheIteratorIsDrained) {
    std::string app = makeStubApplication(m_home / "Elsewhere/Orbela Tandem.app", m_marker);
    setLastLaunchPath(Var(app));
    auto handler = readyHandler();
    auto launcher = std::make_shared<DeviceLauncher>();
    FakeUsbTree tree;
    tree.addDevice("1-1", "18d1", "4ee1");
    tree.addDevice("1-2", "04e8", "6860");
    tree.addDevice("2-1", "18d1", "4ee2");
    std::vector<sys::UsbRegistryEntry> entries;
    sys::UsbDeviceIterator all = sys::matchingUsbDevices();
    // All three fake devices have idVendor files, so the registry hands out three entries.
    for (sys::UsbRegistryEntry e = all.next(); e.isValid(); e = all.next())
        entries.push_back(e);
    ASSERT_EQ(entries.size(), 3u);

    m_log->clear();
    // An iterator built from the collected entries is consumed the way the callback consumes its
    // own.
    sys::UsbDeviceIterator matched(entries);
    // Through the handler of this test: the callback's own path uses the
    // singleton, so it is driven here one device at a time as it would.
    for (sys::UsbRegistryEntry e = matched.next(); e.isValid(); e = matched.next()) {
        auto [vendor, product] = agent::readUsbIds(e);
        agent::handleDeviceArrival(*handler, launcher.get(), vendor, product);
    }
    EXPECT_TRUE(matched.empty());
    // Each of the three checks logs kFound, but launches while the stub still runs are refused as
    // second instances, so only at least one start is certain.
    EXPECT_EQ(m_log->count(kAgent, kFound), 3u);
    EXPECT_GE(startsRecorded(m_marker, 1), 1u);

    // An unknown device and one without a vendor anywhere: checked, nothing opened.
    FakeUsbTree other;
    other.addDevice("3-1", "1234", "5678");
    // 3-2 has neither file and alone prints the missing-vendor line; the unknown vendor of 3-1
    // logs nothing.
    std::string bare = other.addDevice("3-2", "", "");
    m_log->clear();
    sys::UsbDeviceIterator unknown(
        {sys::UsbRegistryEntry(other.devicesFolder() + "/3-1"), sys::UsbRegistryEntry(bare)});
    testing::internal::CaptureStdout();
    for (sys::UsbRegistryEntry e = unknown.next(); e.isValid(); e = unknown.next()) {
        auto [vendor, product] = agent::readUsbIds(e);
        agent::handleDeviceArrival(*handler, launcher.get(), vendor, product);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VendorID is missing\n");
    EXPECT_TRUE(m_log->texts(kAgent).empty());
    handler.reset();
}

TEST_F(DeviceArrival, CallbackUsesTheSingletonAndDrainsTheIterator) {
    // The singleton of this process: short start, the test's list table.
    static devicetest::ListServer* server = new devicetest::ListServer();
    // The server above is never freed, so it outlives the process-wide singleton it is handed to.
    server->set(kSupportedUrl,
                devicetest::readFile(devicetest::fixture("bundle-ot-supported-devices.xml")), true);
    server->set(kUnsupportedUrl, "<device-set/>", true);
    agent::UpdaterTiming timing;
    timing.startDelay = 0us;
    sys::Result<DeviceFilterHandler*> made =
        DeviceFilterHandler::makeInstance(timing, server->function());
    ASSERT_TRUE(made.ok()) << made.status().message();
    DeviceFilterHandler& singleton = **made;
    // instance() returns the very object makeInstance made.
    EXPECT_EQ(&DeviceFilterHandler::instance(), &singleton);
    // A second caller with waits of its own is told that they are not used.
    agent::UpdaterTiming other;
    other.startDelay = 1us;
    // A second makeInstance fails with EEXIST instead of replacing the timings.
    EXPECT_EQ(DeviceFilterHandler::makeInstance(other, server->function()).status().errorNumber(),
              EEXIST);

    std::string app = makeStubApplication(m_home / "Elsewhere/Orbela Tandem.app", m_marker);
    setLastLaunchPath(Var(app));
    auto launcher = std::make_shared<DeviceLauncher>();
    launcher->startDeviceWatch(); // registers nothing

    FakeUsbTree tree;
    tree.addDevice("1-1", "18d1", "4ee1");
    tree.addDevice("1-2", "04e8", "6860");
    tree.addDevice("1-3", "18d1", "4ee2");
    // An arrival before the first update; the list fills shortly after.
    sys::UsbDeviceIterator first = sys::matchingUsbDevices();
    // The callback drains the iterator even while the supported list is still empty.
    agent::onUsbDevicesMatched(launcher.get(), &first);
    EXPECT_TRUE(first.empty());
    ASSERT_TRUE(m_log->waitFor("DeviceFilterHandler", "Device lists are up to date."));

    m_log->clear();
    sys::UsbDeviceIterator matched = sys::matchingUsbDevices();
    // After the update all three supported devices are checked, each logging kFound.
    agent::onUsbDevicesMatched(launcher.get(), &matched);
    EXPECT_TRUE(matched.empty());
    EXPECT_EQ(m_log->count(kAgent, kFound), 3u);
    EXPECT_GE(startsRecorded(m_marker, 1), 1u);
    // A null iterator is passed too; the case only requires the call to return.
    agent::onUsbDevicesMatched(launcher.get(), nullptr);
}

TEST_F(DeviceArrival, AnArrivalBeforeStartUpFixesTheUpdaterAndStartUpIsToldSo) {
    // The arrival makes the process's updater with the product's waits.
    DeviceFilterHandler& first = DeviceFilterHandler::instance();
    agent::UpdaterTiming timing;
    timing.startDelay = 0us;
    // instance() above made the singleton, so this call finds one already and leaves it in place.
    sys::Result<DeviceFilterHandler*> configured =
        DeviceFilterHandler::makeInstance(timing, m_server.function());
    ASSERT_FALSE(configured.ok());
    EXPECT_EQ(configured.status().errorNumber(), EEXIST);
    EXPECT_NE(configured.status().message().find("exists already"), std::string::npos);
    EXPECT_EQ(&DeviceFilterHandler::instance(), &first);
    first.shutDown();
    // The singleton never got this fixture's fetch function, so the server saw no request.
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(DeviceArrival, APhoneAttachedBeforeTheFirstCheckIsKnownFromTheLocalCopies) {
    std::string app = makeStubApplication(m_home / "Elsewhere/Orbela Tandem.app", m_marker);
    setLastLaunchPath(Var(app));
    // The cache holds a newer supported list that also names 1234:0001; the
    // bundle's copy names the Pixel 7 and the Galaxy S21.
    std::string bundled =
        devicetest::readFile(devicetest::fixture("bundle-ot-supported-devices.xml"));
    // The newer copy is the bundled one with revision 500 and one more device, 1234:0001, appended
    // before </devices>.
    std::string newer =
        std::regex_replace(bundled, std::regex("<Revision-version>[0-9]+</Revision-version>"),
                           "<Revision-version>500</Revision-version>");
    newer = std::regex_replace(
        newer, std::regex("</devices>"),
        "<device><variants><variant><identification><vendorID>1234</vendorID>"
        "<productID>0001</productID></identification></variant></variants></device></devices>");
    struct Case {
        const char* name;
        std::string cached;
        bool bundleCopies;
        std::vector<std::pair<uint32_t, uint32_t>> opening, notOpening;
    };
    // The bundle alone opens its listed phone but not 1234:0001; a newer cache wins over the
    // bundle and knows both; an older cache (revision 7) loses to the bundle; with no copy nothing
    // opens.
    const std::vector<Case> cases = {
        {"bundled copies only", "", true, {{0x18d1, 0x4ee1}}, {{0x1234, 0x0001}}},
        {"a newer cached copy", newer, true, {{0x1234, 0x0001}, {0x04e8, 0x6860}}, {}},
        {"an older cached copy",
         std::regex_replace(newer, std::regex(">500<"), ">7<"),
         true,
         {{0x18d1, 0x4ee1}},
         {{0x1234, 0x0001}}},
        {"no copy at all", "", false, {}, {{0x18d1, 0x4ee1}}},
    };
    // Counts starts over all cases, since the marker is never reset.
    size_t starts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bundle is made with or without its list copies, and the scope points the platform at
        // it for this case only.
        devicetest::TestBundle bundle(c.bundleCopies);
        testsupport::PlatformScope scope;
        scope.emplace(testsupport::contextWithBundle(bundle.path()));
        // No check is answered while the phones arrive.
        m_server.holdRequests(true);
        agent::UpdaterTiming timing;
        timing.startDelay = 0us;
        std::string cached = c.cached;
        // Downloads are held, so this handler knows devices only from the cached and bundled
        // copies.
        auto handler = std::make_unique<DeviceFilterHandler>(
            timing, m_server.function(), [cached](const std::string& url) {
                return url == kSupportedUrl ? data::Bytes(cached.begin(), cached.end())
                                            : data::Bytes();
            });
        DeviceLauncher launcher;
        for (auto [vendor, product] : c.opening) {
            m_log->clear();
            agent::handleDeviceArrival(*handler, &launcher, vendor, product);
            EXPECT_EQ(m_log->texts(kAgent), std::vector<std::string>{kFound}) << vendor;
            // The start is recorded by the stub itself, so it has run by then.
            EXPECT_EQ(startsRecorded(m_marker, ++starts), starts) << vendor;
            waitForStubToQuit(m_home.path());
        }
        for (auto [vendor, product] : c.notOpening) {
            m_log->clear();
            agent::handleDeviceArrival(*handler, &launcher, vendor, product);
            EXPECT_TRUE(m_log->texts(kAgent).empty()) << vendor;
        }
        m_server.holdRequests(false);
        handler.reset();
    }
}

TEST_F(DeviceArrival, ArrivalsOnSeveralThreadsNeverWaitForADownload) {
    // Short hours: the first cycle fills the list, the second one hangs in
    // its download while devices arrive.
    auto handler = readyHandler(30ms);
    // After the first cycle filled the list, downloads are held and the case waits until the
    // second cycle's request is caught.
    m_server.holdRequests(true);
    ASSERT_TRUE(m_server.waitForHeldRequest());

    std::mutex mutex;
    std::condition_variable checked;
    int checks = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Unknown devices: no launch, so only the list copy is exercised.
                agent::handleDeviceArrival(*handler, nullptr, 0x1234 + t, 0x4ee1);
                std::vector<agent::DeviceIdentification> copy = handler->copySupportedDevices();
                // The copy still holds the three entries of the first cycle while the new download
                // is held.
                EXPECT_EQ(copy.size(), 3u);
                std::lock_guard<std::mutex> lock(mutex);
                ++checks;
                checked.notify_all();
            }
        });
    }
    // Every arrival finished while the download was still held.
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Four threads of fifty arrivals give 200 checks, which must all finish within 10 s while
        // the download stays held.
        EXPECT_TRUE(checked.wait_for(lock, 10s, [&] { return checks == 200; })) << checks;
    }
    // Still exactly one held request: the arrivals started no download of their own.
    EXPECT_EQ(m_server.held(), 1);
    m_server.holdRequests(false);
    // The threads use the handler, so they are joined before it is destroyed.
    for (std::thread& thread : threads)
        thread.join();
    handler.reset();
}

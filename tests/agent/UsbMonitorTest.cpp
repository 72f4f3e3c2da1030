// The USB arrival path of the service below its event source: uevents as the
// kernel sends them, filtered to USB device arrivals, reach the handler as a
// registry entry whose identifiers the device callback reads.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agent/UsbDeviceWatch.h"
#include "support/TempHome.h"
#include "sys/UsbFolderWatch.h"
#include "sys/UsbMonitor.h"

namespace {

using sys::UeventProperties;

// A uevent message as the kernel puts it on the netlink socket.
std::string kernelMessage(const std::string& action, const std::string& devpath,
                          const std::vector<std::string>& fields) {
    // The header is action@devpath and ends in a NUL, followed by KEY=value fields that each end
    // in a NUL. For example, ("add", "/devices/x", {"SUBSYSTEM=usb"}) gives the 14-byte header, a
    // NUL, the 13-byte field and a NUL: 29 bytes.
    std::string message = action + "@" + devpath;
    message.push_back('\0');
    for (const std::string& field : fields) {
        message += field;
        message.push_back('\0');
    }
    return message;
}

// The devpath starts with a slash and is relative to the sysfs root. The fixture creates this
// folder under its fake root, and the entry test joins it to "/sys/".
constexpr char kPhone[] = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";

// What the kernel sends when a phone is plugged in and set up, then pulled
// out again (recorded, trimmed to the fields that matter).
std::vector<std::string> plugAndUnplug() {
    // The interface is a child folder of the device, so its devpath extends the device's.
    std::string interface = std::string(kPhone) + "/1-2:1.0";
    // Only the first message has ACTION add, SUBSYSTEM usb and DEVTYPE usb_device together. The
    // bind, remove and interface messages must all be filtered out, which is why the replay test
    // expects one callback.
    return {
        kernelMessage("add", kPhone,
                      {"ACTION=add", std::string("DEVPATH=") + kPhone, "SUBSYSTEM=usb", "MAJOR=189",
                       "MINOR=1", "DEVNAME=bus/usb/001/002", "DEVTYPE=usb_device",
                       "PRODUCT=18d1/4ee7/440", "TYPE=0/0/0", "BUSNUM=001", "DEVNUM=002",
                       "SEQNUM=4021"}),
        kernelMessage("add", interface,
                      {"ACTION=add", "DEVPATH=" + interface, "SUBSYSTEM=usb",
                       "DEVTYPE=usb_interface", "PRODUCT=18d1/4ee7/440", "INTERFACE=255/66/1",
                       "MODALIAS=usb:v18D1p4EE7d0440dc00dsc00dp00icFFisc42ip01in00",
                       "SEQNUM=4022"}),
        kernelMessage("bind", interface,
                      {"ACTION=bind", "DEVPATH=" + interface, "SUBSYSTEM=usb",
                       "DEVTYPE=usb_interface", "DRIVER=usbfs", "SEQNUM=4023"}),
        kernelMessage("bind", kPhone,
                      {"ACTION=bind", std::string("DEVPATH=") + kPhone, "SUBSYSTEM=usb",
                       "DEVTYPE=usb_device", "DRIVER=usb", "SEQNUM=4024"}),
        kernelMessage("remove", interface,
                      {"ACTION=remove", "DEVPATH=" + interface, "SUBSYSTEM=usb",
                       "DEVTYPE=usb_interface", "SEQNUM=4025"}),
        kernelMessage("remove", kPhone,
                      {"ACTION=remove", std::string("DEVPATH=") + kPhone, "SUBSYSTEM=usb",
                       "DEVTYPE=usb_device", "SEQNUM=4026"}),
    };
}

// The minimal property set that counts as an arrival. with and without take it by value, so each
// case edits its own copy.
UeventProperties arrival(const std::string& devpath) {
    return {
        {"ACTION", "add"}, {"SUBSYSTEM", "usb"}, {"DEVTYPE", "usb_device"}, {"DEVPATH", devpath}};
}

UeventProperties with(UeventProperties event, const std::string& key, const std::string& value) {
    event[key] = value;
    return event;
}

UeventProperties without(UeventProperties event, const std::string& key) {
    event.erase(key);
    return event;
}

TEST(UsbArrivalEntry, OnlyAddsOfUsbDevicesWithAPlainPathAreArrivals) {
    const UeventProperties device = arrival(kPhone);
    struct Case {
        const char* name;
        UeventProperties event;
        const char* entry; // nullptr: not an arrival
    } cases[] = {
        {"usb device added", device, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2"},
        {"other properties do not matter", with(device, "DRIVER", "usb"),
         "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2"},
        {"removed", with(device, "ACTION", "remove"), nullptr},
        {"bound", with(device, "ACTION", "bind"), nullptr},
        {"interface", with(device, "DEVTYPE", "usb_interface"), nullptr},
        {"other subsystem", with(device, "SUBSYSTEM", "block"), nullptr},
        {"no devtype", without(device, "DEVTYPE"), nullptr},
        {"no action", without(device, "ACTION"), nullptr},
        {"no devpath", without(device, "DEVPATH"), nullptr},
        {"relative devpath", with(device, "DEVPATH", "devices/usb1/1-2"), nullptr},
        {"devpath climbing out", with(device, "DEVPATH", "/devices/../../etc"), nullptr},
        {"devpath with dot", with(device, "DEVPATH", "/devices/./usb1"), nullptr},
        {"upper case action", with(device, "ACTION", "ADD"), nullptr},
    };
    for (const Case& c : cases) {
        // The root "/sys/" ends in a slash and the devpath begins with one, yet each expected path
        // has a single slash between them, so the join must not double it.
        std::optional<sys::UsbRegistryEntry> entry = sys::usbArrivalEntry(c.event, "/sys/");
        // ASSERT on accepted cases ends the test at the first missing entry, since the entry is
        // read next. EXPECT on rejected cases lets every remaining case still run.
        if (c.entry) {
            ASSERT_TRUE(entry.has_value()) << c.name;
            EXPECT_EQ(entry->path(), c.entry) << c.name;
        } else {
            EXPECT_FALSE(entry.has_value()) << c.name;
        }
    }
}

TEST(KernelUevent, ReadsHeaderAndFieldsAndRejectsOtherMessages) {
    std::string added = plugAndUnplug().front();
    // The first message is the device add, so the header's action and path come back along with
    // every complete field.
    UeventProperties event = sys::parseKernelUevent(added.data(), added.size());
    EXPECT_EQ(event["ACTION"], "add");
    EXPECT_EQ(event["DEVPATH"], kPhone);
    EXPECT_EQ(event["DEVTYPE"], "usb_device");
    EXPECT_EQ(event["PRODUCT"], "18d1/4ee7/440");

    // The header alone gives action and path.
    std::string bare = kernelMessage("add", "/devices/x", {"SUBSYSTEM=usb"});
    event = sys::parseKernelUevent(bare.data(), bare.size());
    EXPECT_EQ(event["ACTION"], "add");
    EXPECT_EQ(event["DEVPATH"], "/devices/x");

    // A field cut short by the end of the message is left out.
    std::string cut = kernelMessage("add", "/devices/x", {"SUBSYSTEM=usb"}) + "DEVTYPE=usb_dev";
    event = sys::parseKernelUevent(cut.data(), cut.size());
    // count is used instead of operator[] so the check does not insert the key it tests for.
    EXPECT_EQ(event.count("DEVTYPE"), 0u);

    // Each message must yield an empty map, not a partial one. The explicit length on the first
    // two strings keeps their embedded NUL bytes. A field that contradicts the header voids the
    // whole message.
    struct Rejected {
        const char* name;
        std::string message;
    } rejected[] = {
        {"udev's own message", std::string("libudev\0\xfe\xed\xca\xfe", 12)},
        {"no header", std::string("ACTION=add\0DEVPATH=/devices/x\0", 30)},
        {"empty action", kernelMessage("", "/devices/x", {})},
        {"empty path", kernelMessage("add", "", {})},
        {"field against header", kernelMessage("add", "/devices/x", {"ACTION=remove"})},
        {"path against header", kernelMessage("add", "/devices/x", {"DEVPATH=/devices/y"})},
        {"no terminator at all", "add@/devices/x"},
        {"empty", ""},
    };
    for (const Rejected& r : rejected)
        EXPECT_TRUE(sys::parseKernelUevent(r.message.data(), r.message.size()).empty()) << r.name;
}

// A fake sysfs root with the phone's device folder; the interface below it
// has no identifiers of its own.
class UsbMonitorSeam : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty root would turn the joined paths into absolute paths under /devices, so the
        // folder must exist first.
        ASSERT_FALSE(m_root.path().empty());
        std::string device = m_root.path() + kPhone;
        // Each value ends in a newline, so the id reader must accept that. The interface folder
        // gets only a class file, so it has no ids of its own.
        ASSERT_TRUE(testsupport::writeText(device + "/idVendor", "18d1\n"));
        ASSERT_TRUE(testsupport::writeText(device + "/idProduct", "4ee7\n"));
        ASSERT_TRUE(testsupport::writeText(device + "/1-2:1.0/bInterfaceClass", "ff\n"));
    }

    testsupport::TempFolder m_root{"ot-sysfs"};
};

TEST_F(UsbMonitorSeam, RecordedPlugInReachesTheCallbackOnceWithTheDeviceIds) {
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    std::vector<std::string> paths;
    // The callback drains the iterator until an entry is invalid, so it records every entry a
    // delivery hands over.
    sys::UsbMonitor monitor(m_root.path(), [&](sys::UsbDeviceIterator& devices) {
        for (sys::UsbRegistryEntry entry = devices.next(); entry.isValid();
             entry = devices.next()) {
            paths.push_back(entry.path());
            seen.push_back(agent::readUsbIds(entry));
        }
    });
    // start() is never called. The assertions follow the loop without waiting, so deliver runs the
    // callback on this thread.
    for (const std::string& message : plugAndUnplug())
        monitor.deliver(sys::parseKernelUevent(message.data(), message.size()));

    ASSERT_EQ(seen.size(), 1u);
    // The entry's path is the monitor's root joined to the devpath. The hex text read from the
    // files becomes the numbers 0x18d1 and 0x4ee7.
    EXPECT_EQ(paths[0], m_root.path() + kPhone);
    EXPECT_EQ(seen[0], std::make_pair(0x18d1u, 0x4ee7u));
}

TEST_F(UsbMonitorSeam, ArrivalOfAnUnknownPathIsLookedUpWithZeroIds) {
    // The device went away before its event was handled: the callback still
    // runs and finds no identifiers.
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    sys::UsbMonitor monitor(m_root.path(), [&](sys::UsbDeviceIterator& devices) {
        for (sys::UsbRegistryEntry entry = devices.next(); entry.isValid(); entry = devices.next())
            seen.push_back(agent::readUsbIds(entry));
    });
    // No folder exists for 1-9 under the fake root, yet the arrival still produces an entry, and
    // its lookup yields the pair 0, 0.
    monitor.deliver(arrival("/devices/pci0000:00/0000:00:14.0/usb1/1-9"));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(0u, 0u));
}

TEST(UsbMonitor, StartsOnTheSourceThisMachineHasAndStopsWhenDestroyed) {
    // No USB bus and no udev daemon here: the monitor listens to the kernel's
    // uevent socket and no event arrives. Destruction must end its thread.
    std::atomic<int> calls{0};
    // This uses the real /sys and whichever event source the machine offers. The counter is atomic
    // because any callback would run on the monitor's own thread.
    auto monitor = std::make_unique<sys::UsbMonitor>(
        "/sys", [&](sys::UsbDeviceIterator&) { calls.fetch_add(1); });
    sys::Status started = monitor->start();
    ASSERT_TRUE(started.ok()) << started.message();
    // The source is Udev when a udev daemon runs and Kernel otherwise.
    EXPECT_EQ(monitor->source(), sys::UsbMonitor::udevRuns() ? sys::UsbMonitor::Source::Udev
                                                             : sys::UsbMonitor::Source::Kernel);
    // A second start is refused with this message and leaves the running monitor as it was.
    EXPECT_EQ(monitor->start().message(), "already started");
    // Destroying the monitor must stop its thread. The zero count then shows that no event reached
    // the callback at any point.
    monitor.reset();
    EXPECT_EQ(calls.load(), 0);
}

TEST(UsbFolderWatch, FoldersThatAppearArriveAndNothingArrivesAfterDestruction) {
    testsupport::TempFolder root("ot-usb-folder");
    const std::string usb = root.path() + "/usb";
    std::filesystem::create_directories(usb);
    // The mutex, condition variable and list are shared between the watch's thread and the test;
    // the callback appends and notifies while holding the lock.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> arrived;
    auto watch = std::make_unique<sys::UsbFolderWatch>(usb, [&](sys::UsbDeviceIterator& devices) {
        std::lock_guard<std::mutex> lock(mutex);
        for (sys::UsbRegistryEntry entry = devices.next(); entry.isValid(); entry = devices.next())
            arrived.push_back(entry.path());
        changed.notify_all();
    });
    sys::Status started = watch->start();
    ASSERT_TRUE(started.ok()) << started.message();
    EXPECT_EQ(watch->start().message(), "already started");

    // A plain file is no device; a folder made there and one moved in are.
    ASSERT_TRUE(testsupport::writeText(usb + "/not-a-device", "x"));
    // One folder is created in place and another is made elsewhere and renamed in, so both
    // creation and move-in must count as arrivals. The plain file written before them must not.
    std::filesystem::create_directory(usb + "/1-1");
    std::filesystem::create_directories(root.path() + "/staging/1-2");
    std::filesystem::rename(root.path() + "/staging/1-2", usb + "/1-2");
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The wait has a 20-second limit and a predicate that guards against spurious wakeups. The
        // expected order matches the order in which the folders were made.
        ASSERT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return arrived.size() >= 2; }));
        EXPECT_EQ(arrived, (std::vector<std::string>{usb + "/1-1", usb + "/1-2"}));
    }

    // Destruction joins the thread: a folder after it reaches no handler.
    watch.reset();
    // The watch was destroyed and its thread joined, so this folder can reach no callback, and the
    // list stays at two.
    std::filesystem::create_directory(usb + "/1-3");
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(arrived.size(), 2u);
}

// Starting on a missing folder fails with ENOENT, and the message names the folder.
TEST(UsbFolderWatch, AMissingFolderCannotBeWatched) {
    sys::UsbFolderWatch watch("/nonexistent/ot-usb", [](sys::UsbDeviceIterator&) {});
    sys::Status started = watch.start();
    EXPECT_FALSE(started.ok());
    EXPECT_EQ(started.errorNumber(), ENOENT);
    EXPECT_NE(started.message().find("/nonexistent/ot-usb"), std::string::npos)
        << started.message();
}

} // namespace

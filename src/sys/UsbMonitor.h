#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "sys/Status.h"
#include "sys/UsbRegistry.h"

namespace sys {

// The properties of one device event (uevent), as the kernel and udev send
// them: ACTION, DEVPATH, SUBSYSTEM, DEVTYPE, ...
using UeventProperties = std::map<std::string, std::string>;

// The registry entry of a USB device arrival: an event with ACTION "add",
// SUBSYSTEM "usb" and DEVTYPE "usb_device" whose DEVPATH is an absolute path
// without "." or ".." components; the entry is sysfsRoot + DEVPATH. None for
// any other event.
std::optional<UsbRegistryEntry> usbArrivalEntry(const UeventProperties& event,
                                                const std::string& sysfsRoot);

// The properties of a kernel uevent message ("ACTION@DEVPATH", then
// "KEY=VALUE" fields, each ending in a NUL byte). Empty for anything else,
// such as udev's own messages.
UeventProperties parseKernelUevent(const char* data, size_t size);

// Watches USB device arrivals: the devices attached after start() only. The
// events come from udev when its daemon runs (libsystemd's device monitor,
// filtered to usb/usb_device), else straight from the kernel's uevent
// socket. Each arrival reaches the handler on the monitor's own thread as an
// iterator holding the one entry.
class UsbMonitor {
public:
    using ArrivalHandler = std::function<void(UsbDeviceIterator&)>;
    enum class Source { None, Udev, Kernel };

    // sysfsRoot: the folder DEVPATH is relative to ("/sys" on a live system).
    UsbMonitor(std::string sysfsRoot, ArrivalHandler handler);
    // Stops the thread and waits for it; no handler call runs afterwards.
    ~UsbMonitor();
    UsbMonitor(const UsbMonitor&) = delete;
    UsbMonitor& operator=(const UsbMonitor&) = delete;

    // Starts listening. Fails when no event source could be opened or it was
    // started already.
    Status start();
    Source source() const { return m_source; }

    // One received event: an arrival goes to the handler on the calling
    // thread, anything else is dropped. The listening thread calls it for
    // every event it receives; tests feed recorded events through it.
    void deliver(const UeventProperties& event);

    // True when the udev daemon runs (its control socket exists).
    static bool udevRuns();

    struct Listener;

private:
    std::string m_sysfsRoot;
    ArrivalHandler m_handler;
    Source m_source = Source::None;
    std::unique_ptr<Listener> m_listener;
};

} // namespace sys

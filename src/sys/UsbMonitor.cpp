#include "sys/UsbMonitor.h"

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <systemd/sd-device.h>
#include <systemd/sd-event.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "sys/ScopedFD.h"
#include "sys/StoppableThread.h"
#include "sys/Text.h"

namespace sys {

// The thread and the event source behind a started monitor.
struct UsbMonitor::Listener {
    virtual ~Listener() = default;
};

namespace {

// The multicast group of the kernel's own uevent messages (udev resends them,
// with its properties added, on group 2).
constexpr unsigned kKernelGroup = 1;
constexpr char kUdevControl[] = "/run/udev/control";

bool isSafeDevpath(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return false;
    for (const std::string& component : splitAt(std::string_view(path).substr(1), '/')) {
        if (component == "." || component == "..")
            return false;
    }
    return true;
}

// udev's messages through libsystemd's device monitor, run by an sd-event
// loop on the listener's thread.
class UdevListener : public UsbMonitor::Listener {
public:
    explicit UdevListener(UsbMonitor& owner) : m_owner(owner) {}

    ~UdevListener() override {
        m_thread.stop();
        if (m_monitor)
            sd_device_monitor_unref(m_monitor);
        if (m_stopSource)
            sd_event_source_unref(m_stopSource);
        if (m_event)
            sd_event_unref(m_event);
    }

    Status open() {
        int r = 0;
        // sd-device returns the negated errno.
        auto fail = [&](const char* what) { return Status::fromErrno(what, r < 0 ? -r : r); };
        if ((r = sd_event_new(&m_event)) < 0)
            return fail("sd_event_new");
        if ((r = sd_device_monitor_new(&m_monitor)) < 0)
            return fail("sd_device_monitor_new");
        if ((r = sd_device_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb",
                                                                      "usb_device")) < 0)
            return fail("sd_device_monitor_filter_add_match_subsystem_devtype");
        if ((r = sd_device_monitor_filter_update(m_monitor)) < 0)
            return fail("sd_device_monitor_filter_update");
        if ((r = sd_device_monitor_attach_event(m_monitor, m_event)) < 0)
            return fail("sd_device_monitor_attach_event");
        if ((r = sd_device_monitor_start(m_monitor, &UdevListener::onDevice, this)) < 0)
            return fail("sd_device_monitor_start");
        if ((r = sd_event_add_io(m_event, &m_stopSource, m_thread.stopFd(), EPOLLIN,
                                 &UdevListener::onStop, nullptr)) < 0)
            return fail("sd_event_add_io");
        return m_thread.start([this] { sd_event_loop(m_event); });
    }

private:
    static int onDevice(sd_device_monitor*, sd_device* device, void* userdata) {
        UeventProperties event;
        const char* value = nullptr;
        for (const char* key = sd_device_get_property_first(device, &value); key;
             key = sd_device_get_property_next(device, &value))
            event[key] = value ? value : "";
        sd_device_action_t action;
        if (!event.count("ACTION") && sd_device_get_action(device, &action) >= 0 &&
            action == SD_DEVICE_ADD)
            event["ACTION"] = "add";
        static_cast<UdevListener*>(userdata)->m_owner.deliver(event);
        return 0;
    }

    static int onStop(sd_event_source* source, int, uint32_t, void*) {
        return sd_event_exit(sd_event_source_get_event(source), 0);
    }

    UsbMonitor& m_owner;
    StoppableThread m_thread;
    sd_event* m_event = nullptr;
    sd_device_monitor* m_monitor = nullptr;
    sd_event_source* m_stopSource = nullptr;
};

// The kernel's uevent messages, read from a netlink socket on the listener's
// thread; used when no udev daemon runs to resend them.
class KernelListener : public UsbMonitor::Listener {
public:
    explicit KernelListener(UsbMonitor& owner) : m_owner(owner) {}

    ~KernelListener() override {
        // The thread first: it reads the socket.
        m_thread.stop();
    }

    Status open() {
        auto fail = [](const char* what) { return Status::fromErrno(what); };
        m_socket.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                NETLINK_KOBJECT_UEVENT));
        if (!m_socket.isValid())
            return fail("netlink socket");
        sockaddr_nl address = {};
        address.nl_family = AF_NETLINK;
        address.nl_groups = kKernelGroup;
        if (::bind(m_socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return fail("netlink bind");
        return m_thread.start([this] { run(); });
    }

private:
    void run() {
        std::vector<char> buffer(16 * 1024);
        for (;;) {
            pollfd fds[2] = {{m_socket.get(), POLLIN, 0}, {m_thread.stopFd(), POLLIN, 0}};
            int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0 || fds[1].revents != 0)
                return;
            if (fds[0].revents & (POLLHUP | POLLNVAL))
                return;
            if (fds[0].revents & POLLERR) {
                // A receive-buffer overrun (ENOBUFS): events were lost, the
                // socket still works once the error is read.
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(m_socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
            }
            if (fds[0].revents & POLLIN)
                receiveAll(buffer);
        }
    }

    void receiveAll(std::vector<char>& buffer) {
        for (;;) {
            sockaddr_nl sender = {};
            iovec part = {buffer.data(), buffer.size()};
            msghdr message = {};
            message.msg_name = &sender;
            message.msg_namelen = sizeof sender;
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            ssize_t got = ::recvmsg(m_socket.get(), &message, 0);
            if (got < 0) {
                if (errno == EINTR || errno == ENOBUFS)
                    continue;
                return;
            }
            // Only the kernel (port 0) speaks for devices; a cut message is
            // not trusted either.
            if (sender.nl_pid != 0 || (message.msg_flags & MSG_TRUNC))
                continue;
            UeventProperties event = parseKernelUevent(buffer.data(), static_cast<size_t>(got));
            if (!event.empty())
                m_owner.deliver(event);
        }
    }

    UsbMonitor& m_owner;
    StoppableThread m_thread;
    ScopedFD m_socket;
};

} // namespace

std::optional<UsbRegistryEntry> usbArrivalEntry(const UeventProperties& event,
                                                const std::string& sysfsRoot) {
    auto value = [&](const char* key) -> const std::string* {
        auto it = event.find(key);
        return it == event.end() ? nullptr : &it->second;
    };
    const std::string* action = value("ACTION");
    const std::string* subsystem = value("SUBSYSTEM");
    const std::string* devtype = value("DEVTYPE");
    const std::string* devpath = value("DEVPATH");
    if (!action || *action != "add" || !subsystem || *subsystem != "usb" || !devtype ||
        *devtype != "usb_device" || !devpath || !isSafeDevpath(*devpath))
        return std::nullopt;
    // DEVPATH brings its own leading "/".
    std::string root = withoutTrailingSlashes(sysfsRoot);
    if (root == "/")
        root.clear();
    return UsbRegistryEntry(root + *devpath);
}

UeventProperties parseKernelUevent(const char* data, size_t size) {
    UeventProperties event;
    if (!data || size == 0)
        return event;
    // Fields end in NUL; a last field without one is cut and ignored.
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') {
            fields.emplace_back(data + start, i - start);
            start = i + 1;
        }
    }
    if (fields.empty())
        return event;
    const std::string& header = fields.front();
    size_t at = header.find('@');
    if (at == std::string::npos || at == 0 || at + 1 >= header.size())
        return event;
    for (size_t i = 1; i < fields.size(); ++i) {
        size_t equals = fields[i].find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        event[fields[i].substr(0, equals)] = fields[i].substr(equals + 1);
    }
    // The header names the action and the path; fields that disagree with
    // it make the message suspect.
    std::string action = header.substr(0, at);
    std::string devpath = header.substr(at + 1);
    auto agrees = [&](const char* key, const std::string& expected) {
        auto it = event.find(key);
        if (it == event.end()) {
            event[key] = expected;
            return true;
        }
        return it->second == expected;
    };
    if (!agrees("ACTION", action) || !agrees("DEVPATH", devpath))
        return UeventProperties();
    return event;
}

UsbMonitor::UsbMonitor(std::string sysfsRoot, ArrivalHandler handler)
    : m_sysfsRoot(std::move(sysfsRoot)), m_handler(std::move(handler)) {}

UsbMonitor::~UsbMonitor() {
    // The listener's destructor ends and joins its thread while this object
    // is still whole.
    m_listener.reset();
}

Status UsbMonitor::start() {
    if (m_listener)
        return Status::failure("already started", EALREADY);
    if (udevRuns()) {
        auto listener = std::make_unique<UdevListener>(*this);
        if (Status opened = listener->open(); !opened.ok())
            return opened;
        m_listener = std::move(listener);
        m_source = Source::Udev;
    } else {
        auto listener = std::make_unique<KernelListener>(*this);
        if (Status opened = listener->open(); !opened.ok())
            return opened;
        m_listener = std::move(listener);
        m_source = Source::Kernel;
    }
    return Status::success();
}

void UsbMonitor::deliver(const UeventProperties& event) {
    std::optional<UsbRegistryEntry> entry = usbArrivalEntry(event, m_sysfsRoot);
    if (!entry || !m_handler)
        return;
    UsbDeviceIterator iterator({*entry});
    m_handler(iterator);
}

bool UsbMonitor::udevRuns() {
    return ::access(kUdevControl, F_OK) == 0;
}

} // namespace sys

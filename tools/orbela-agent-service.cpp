// The agent's service mode without the retirement step, for developers and
// tests: the same service start-up and main loop as the agent.
//
//   orbela-agent-service [--bundle PATH] [--server-base URL]
//                        [--trust-anchor FILE]... [--seconds N]
//                        [--simulate-usb-root DIR]
//
// It prints the path of the log file first. --seconds N quits as a terminate
// request would after N seconds; without it the service runs until SIGTERM,
// SIGINT or SIGHUP. --simulate-usb-root DIR makes DIR the USB registry and
// reports every device folder that appears in it (moved or created there)
// through the USB device callback, as an attached device. Without it the
// service watches real USB arrivals (udev, or the kernel's uevents when no
// udev daemon runs); devices attached before it started launch nothing.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "agent/DeviceLauncher.h"
#include "agent/ServiceStartup.h"
#include "agent/UsbDeviceWatch.h"
#include "base/HttpRequest.h"
#include "sys/Application.h"
#include "sys/Bundle.h"
#include "sys/FileOps.h"
#include "sys/PlatformContext.h"
#include "sys/UrlConnection.h"
#include "sys/UsbMonitor.h"
#include "sys/UsbRegistry.h"

#ifndef OT_STAGED_BUNDLE_FROM_BIN
#define OT_STAGED_BUNDLE_FROM_BIN ""
#endif
#ifndef OT_INSTALLED_BUNDLE_SUBDIR
#define OT_INSTALLED_BUNDLE_SUBDIR ""
#endif

namespace {

struct Options {
    std::string bundle;
    std::string serverBase;
    std::vector<std::string> trustAnchors;
    double seconds = -1;
    std::string usbRoot;
};

void usage() {
    std::fprintf(stderr, "usage: orbela-agent-service [--bundle PATH] [--server-base URL]\n"
                         "                            [--trust-anchor FILE]... [--seconds N]\n"
                         "                            [--simulate-usb-root DIR]\n");
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h")
            return false;
        if (i + 1 >= argc) {
            std::fprintf(stderr, "orbela-agent-service: %s needs a value\n", name.c_str());
            return false;
        }
        std::string value = argv[++i];
        if (name == "--bundle") {
            options.bundle = value;
        } else if (name == "--server-base") {
            options.serverBase = value;
        } else if (name == "--trust-anchor") {
            options.trustAnchors.push_back(value);
        } else if (name == "--seconds") {
            char* end = nullptr;
            errno = 0;
            double seconds = std::strtod(value.c_str(), &end);
            if (errno != 0 || end == value.c_str() || *end != '\0' || !(seconds >= 0)) {
                std::fprintf(stderr, "orbela-agent-service: bad --seconds %s\n", value.c_str());
                return false;
            }
            options.seconds = seconds;
        } else if (name == "--simulate-usb-root") {
            options.usbRoot = value;
        } else {
            std::fprintf(stderr, "orbela-agent-service: unknown option %s\n", name.c_str());
            return false;
        }
    }
    return true;
}

// Reports the device folders that appear in the simulated registry as
// attached devices. Runs on its own thread, as the I/O Kit notification
// thread would; blocked in read() while nothing happens.
void watchSimulatedUsb(std::string root) {
    int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0)
        return;
    if (inotify_add_watch(fd, root.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        close(fd);
        return;
    }
    alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        std::vector<sys::UsbRegistryEntry> arrived;
        for (char* at = buffer; at < buffer + got;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            if (event->len > 0 && (event->mask & IN_ISDIR))
                arrived.emplace_back(root + "/" + event->name);
            at += sizeof(inotify_event) + event->len;
        }
        if (arrived.empty())
            continue;
        sys::UsbDeviceIterator iterator(std::move(arrived));
        agent::onUsbDevicesMatched(&agent::deviceLauncher(), &iterator);
    }
    close(fd);
}

// The bundle the service runs on without --bundle: the one installed beside
// the program (PREFIX/bin/orbela-agent-service ->
// PREFIX/lib/orbela-tandem/...), else the build tree's staged bundle (found
// from build/bin the same way, so that no build path is compiled in).
std::string defaultBundle() {
    std::string folder = sys::mainBundlePath();
    size_t slash = folder.rfind('/');
    if (slash != std::string::npos && OT_INSTALLED_BUNDLE_SUBDIR[0] != '\0') {
        std::string installed = folder.substr(0, slash) + "/" + OT_INSTALLED_BUNDLE_SUBDIR;
        if (sys::pathExists(installed + "/Contents/Info.plist"))
            return installed;
    }
    std::string staged = folder + "/" + OT_STAGED_BUNDLE_FROM_BIN;
    if (OT_STAGED_BUNDLE_FROM_BIN[0] != '\0' && sys::pathExists(staged + "/Contents/Info.plist"))
        return staged;
    return std::string();
}

class ServiceDelegate : public sys::ApplicationDelegate {
public:
    explicit ServiceDelegate(Options options) : m_options(std::move(options)) {}

    void applicationDidFinishLaunching() override {
        agent::runServiceStartup();
        std::printf("%s\n", agent::serviceLogPath().c_str());
        std::fflush(stdout);
        if (!m_options.usbRoot.empty())
            std::thread(watchSimulatedUsb, m_options.usbRoot).detach();
        else
            startUsbMonitor();
        if (m_options.seconds >= 0)
            sys::terminateAfter(m_options.seconds);
    }

    // Stops the USB monitor before the static destructors take down what
    // its callback uses.
    void applicationWillTerminate() override { m_usbMonitor.reset(); }

private:
    void startUsbMonitor() {
        m_usbMonitor =
            std::make_unique<sys::UsbMonitor>("/sys", [](sys::UsbDeviceIterator& devices) {
                agent::onUsbDevicesMatched(&agent::deviceLauncher(), &devices);
            });
        std::string error;
        if (!m_usbMonitor->start(&error)) {
            std::fprintf(stderr, "orbela-agent-service: no USB device arrivals: %s\n",
                         error.c_str());
            m_usbMonitor.reset();
        }
    }

    Options m_options;
    std::unique_ptr<sys::UsbMonitor> m_usbMonitor;
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        usage();
        return 2;
    }
    sys::PlatformContext platform = sys::PlatformContext::fromSystem();
    std::string bundle = options.bundle.empty() ? defaultBundle() : options.bundle;
    if (!bundle.empty())
        platform.mainBundlePath = bundle;
    if (!options.usbRoot.empty())
        platform.usbRegistryRoot = options.usbRoot;
    // For the whole run: the service threads read it until the process ends.
    static sys::ScopedPlatformContext platformScope(std::move(platform));
    if (!options.serverBase.empty())
        base::setDownloadServerBase(options.serverBase);
    for (const std::string& anchor : options.trustAnchors) {
        if (!sys::addTrustAnchor(anchor)) {
            std::fprintf(stderr, "orbela-agent-service: cannot read trust anchor %s\n",
                         anchor.c_str());
            return 2;
        }
    }

    static ServiceDelegate delegate(std::move(options));
    return sys::applicationMain(argc, argv, delegate);
}

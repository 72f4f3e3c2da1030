#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace sys {

// The long waits of the networking and cache code. They default to the
// product's values; tests shorten them to stay fast.
struct NetworkTimings {
    std::chrono::milliseconds cacheLockWait{10000};  // interprocess cache lock
    std::chrono::milliseconds requestTimeout{20000}; // idle timeout of every request
    // Overall limit of one request, redirects included: a server that
    // trickles bytes cannot hold a request (and a shutdown) for ever. Far
    // above what a device list or an update archive needs on a slow line.
    std::chrono::milliseconds requestDeadline{300000};
};

// The roots and endpoints the platform services work against. Production
// uses the real system's; a test builds its own and installs it with a
// ScopedPlatformContext, so that no setting outlives the test that made it.
struct PlatformContext {
    // The main bundle; "" means the NAME.app folder that holds the running
    // executable, else the executable's folder.
    std::string mainBundlePath;
    // The folder whose sub-folders are the USB device entries.
    std::string usbRegistryRoot = "/sys/bus/usb/devices";
    // The folder of the power supplies.
    std::string powerSupplyRoot = "/sys/class/power_supply";
    // The folder that stands for "/" when reading the processor, memory and
    // system version; "" is the real root.
    std::string systemInfoRoot;
    // The D-Bus address ("unix:path=...") of a peer that takes inhibitor locks
    // itself, without a bus daemon; "" means logind on the system bus.
    std::string inhibitorPeerAddress;
    // The program run as the file chooser (it gets zenity's arguments and
    // prints the chosen path); "" means zenity from PATH.
    std::string fileChooserProgram;
    // Whether the system's certificate store is trusted besides the anchors
    // below.
    bool useSystemTrustStore = true;
    // PEM files whose certificates are trusted as roots of server chains.
    std::vector<std::string> trustAnchorFiles;
    // Folders searched for installed bundles before ~/Applications and
    // /Applications.
    std::vector<std::string> applicationSearchFolders;
    // When not empty, only bundles below these folders count as running
    // applications (a test never touches processes of others).
    std::vector<std::string> runningApplicationRoots;
    // The waits of requests and of the download cache.
    NetworkTimings networkTimings;
    // The machine's own configuration of the product (the list server's
    // list-server.conf and certificates/); the real system's is
    // /etc/orbela-tandem, "" means none.
    std::string systemConfigFolder;
    // The launcher part of the unit names of applications started through the
    // user's service manager ("app-LAUNCHER-ID@RANDOM.service").
    std::string applicationLauncherName = "orbela";

    // The real system's roots and endpoints.
    static PlatformContext fromSystem();
};

// The context in force: the innermost ScopedPlatformContext's, else the real
// system's. Callers keep the pointer for the length of one operation, so a
// context never changes under them.
std::shared_ptr<const PlatformContext> platformContext();

// Puts a context in force for its lifetime and restores the one before it on
// destruction. Scopes end in the reverse order of their making.
class ScopedPlatformContext {
public:
    // Puts the context in force.
    explicit ScopedPlatformContext(PlatformContext context);
    // Puts the context before it back.
    ~ScopedPlatformContext();
    ScopedPlatformContext(const ScopedPlatformContext&) = delete;
    ScopedPlatformContext& operator=(const ScopedPlatformContext&) = delete;

private:
    std::shared_ptr<const PlatformContext> m_previous;
};

} // namespace sys

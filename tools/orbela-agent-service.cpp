// The agent's service mode as a program of its own, without the retirement
// step: the same service runtime as the agent, plus the watch of USB
// arrivals. This file only reads the options.
//
//   orbela-agent-service [--bundle PATH] [--server-base URL]
//                        [--trust-anchor FILE]... [--seconds N]
//                        [--simulate-usb-root DIR] [--help] [--version]
//
// An option's value may also follow it after "=" (--seconds=30).
// It prints the path of the log file first. --seconds N quits as a terminate
// request would after N seconds; without it the service runs until SIGTERM,
// SIGINT or SIGHUP. --simulate-usb-root DIR makes DIR the USB registry and
// reports every device folder that appears in it (moved or created there)
// through the USB device callback, as an attached device. Without it the
// service watches real USB arrivals (udev, or the kernel's uevents when no
// udev daemon runs); devices attached before it started launch nothing.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "agent/ServiceRuntime.h"
#include "base/HttpRequest.h"
#include "base/SiblingApps.h"
#include "sys/Application.h"
#include "sys/Bundle.h"
#include "sys/FileOps.h"
#include "sys/PlatformContext.h"
#include "sys/UrlConnection.h"

#ifndef OT_STAGED_BUNDLE_FROM_BIN
#define OT_STAGED_BUNDLE_FROM_BIN ""
#endif
#ifndef OT_INSTALLED_BUNDLE_SUBDIR
#define OT_INSTALLED_BUNDLE_SUBDIR ""
#endif

namespace {

constexpr char kProgram[] = "orbela-agent-service";

struct Options {
    std::string bundle;
    std::string serverBase;
    std::vector<std::string> trustAnchors;
    double seconds = -1;
    std::string usbRoot;
};

// What the command line asks for.
enum class Request { Run, Help, Version, BadUsage };

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: %s [--bundle PATH] [--server-base URL]\n"
                 "                            [--trust-anchor FILE]... [--seconds N]\n"
                 "                            [--simulate-usb-root DIR]\n"
                 "       %s --help | --version\n",
                 kProgram, kProgram);
}

// --help: the usage, then what each option does.
void help() {
    usage(stdout);
    std::printf("\n"
                "Opens the Orbela Tandem desktop application when a supported phone is\n"
                "attached, and keeps the lists of supported phones current. Runs until\n"
                "SIGTERM, SIGINT or SIGHUP; prints the path of its log file first.\n"
                "\n"
                "  --bundle PATH            the agent bundle to run on (default: the one\n"
                "                           installed with the program)\n"
                "  --server-base URL        the download server instead of the configured one\n"
                "  --trust-anchor FILE      an extra trusted certificate (PEM); may be repeated\n"
                "  --seconds N              quit as a terminate request would after N seconds\n"
                "                           (a decimal number, at most %.0f)\n"
                "  --simulate-usb-root DIR  report every device folder that appears in DIR as\n"
                "                           an attached USB device, instead of real arrivals\n"
                "  -h, --help               print this help and exit\n"
                "  --version                print the version and exit\n"
                "\n"
                "An option's value may also follow it after \"=\" (--seconds=30).\n",
                sys::kMaxTerminateAfterSeconds);
}

// A decimal number of seconds the service can count down: digits with an
// optional fraction, no sign, exponent, "inf" or "nan", at most
// sys::kMaxTerminateAfterSeconds.
bool parseSeconds(const std::string& value, double& seconds) {
    const size_t point = value.find('.');
    const std::string whole = value.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : value.substr(point + 1);
    const bool digitsOnly = whole.find_first_not_of("0123456789") == std::string::npos &&
                            fraction.find_first_not_of("0123456789") == std::string::npos;
    if (!digitsOnly || whole.size() + fraction.size() == 0)
        return false;
    errno = 0;
    seconds = std::strtod(value.c_str(), nullptr);
    return errno == 0 && seconds <= sys::kMaxTerminateAfterSeconds;
}

// Reads one option that takes a value; false (with the reason on standard
// error) when the value is bad.
bool takeValue(const std::string& name, const std::string& value, Options& options) {
    if (name == "--bundle") {
        options.bundle = value;
    } else if (name == "--server-base") {
        options.serverBase = value;
    } else if (name == "--trust-anchor") {
        options.trustAnchors.push_back(value);
    } else if (name == "--seconds") {
        if (!parseSeconds(value, options.seconds)) {
            std::fprintf(stderr, "%s: bad --seconds %s (a number of seconds, at most %.0f)\n",
                         kProgram, value.c_str(), sys::kMaxTerminateAfterSeconds);
            return false;
        }
    } else if (name == "--simulate-usb-root") {
        options.usbRoot = value;
    }
    return true;
}

Request parseOptions(int argc, char** argv, Options& options) {
    static const char* const kWithValue[] = {"--bundle", "--server-base", "--trust-anchor",
                                             "--seconds", "--simulate-usb-root"};
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h")
            return Request::Help;
        if (name == "--version")
            return Request::Version;
        // --name=value, as GNU programs take it.
        std::optional<std::string> value;
        if (const size_t equals = name.find('='); name.rfind("--", 0) == 0 && equals != name.npos) {
            value = name.substr(equals + 1);
            name.erase(equals);
        }
        bool known = false;
        for (const char* option : kWithValue)
            known = known || name == option;
        if (!known) {
            std::fprintf(stderr, "%s: unknown option %s\n", kProgram, argv[i]);
            return Request::BadUsage;
        }
        if (!value && i + 1 >= argc) {
            std::fprintf(stderr, "%s: %s needs a value\n", kProgram, name.c_str());
            return Request::BadUsage;
        }
        if (!takeValue(name, value ? *value : argv[++i], options))
            return Request::BadUsage;
    }
    return Request::Run;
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

agent::ServiceOptions serviceOptions(const Options& options) {
    agent::ServiceOptions service;
    service.printLogPath = true;
    service.programName = kProgram;
    service.stopAfterSeconds = options.seconds;
    if (options.usbRoot.empty()) {
        service.usbArrivals = agent::UsbArrivals::System;
    } else {
        service.usbArrivals = agent::UsbArrivals::SimulatedFolder;
        service.simulatedUsbFolder = options.usbRoot;
    }
    return service;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    switch (parseOptions(argc, argv, options)) {
    case Request::Help:
        help();
        return 0;
    case Request::Version:
        std::printf("%s %s\n", kProgram, base::siblings::kProductVersion);
        return 0;
    case Request::BadUsage:
        usage(stderr);
        return 2;
    case Request::Run:
        break;
    }

    sys::PlatformContext platform = sys::PlatformContext::fromSystem();
    std::string bundle = options.bundle.empty() ? defaultBundle() : options.bundle;
    if (!bundle.empty())
        platform.mainBundlePath = bundle;
    if (!options.usbRoot.empty())
        platform.usbRegistryRoot = options.usbRoot;
    for (const std::string& anchor : options.trustAnchors) {
        if (!sys::readsAsTrustAnchor(anchor)) {
            std::fprintf(stderr, "%s: cannot read trust anchor %s\n", kProgram, anchor.c_str());
            return 2;
        }
        platform.trustAnchorFiles.push_back(anchor);
    }
    // For the whole run: the runtime ends the process from inside run().
    sys::ScopedPlatformContext platformScope(std::move(platform));
    if (!options.serverBase.empty())
        base::setDownloadServerBase(options.serverBase);

    agent::ServiceRuntime runtime(serviceOptions(options));
    return runtime.run();
}

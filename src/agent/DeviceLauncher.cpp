#include "agent/DeviceLauncher.h"

#include "base/Logging.h"
#include "base/SiblingApps.h"
#include "sys/Preferences.h"
#include "sys/Workspace.h"

namespace agent {
namespace {

constexpr char kTag[] = "Agent";

bool isUnreservedPathByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

DeviceLauncher::~DeviceLauncher() = default;

std::string fileUrlFromPath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (isUnreservedPathByte(c)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0xF];
        }
    }
    return url;
}

std::string pathFromFileUrl(const std::string& url) {
    static const std::string kScheme = "file://";
    if (url.compare(0, kScheme.size(), kScheme) != 0)
        return std::string();
    std::string encoded = url.substr(kScheme.size());
    // Only local files: an empty host or "localhost".
    if (encoded.compare(0, 9, "localhost") == 0)
        encoded.erase(0, 9);
    if (encoded.empty() || encoded[0] != '/')
        return std::string();
    std::string path;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            int high = hexDigitValue(encoded[i + 1]);
            int low = hexDigitValue(encoded[i + 2]);
            if (high >= 0 && low >= 0) {
                path += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        path += encoded[i];
    }
    // A decoded NUL would cut the path short at the system call.
    if (path.find('\0') != std::string::npos)
        return std::string();
    return path;
}

std::optional<std::string> DeviceLauncher::findLaunchUrl() {
    Var value = sys::copyPreferenceValue(base::siblings::kDesktopPreferencesDomain,
                                         base::siblings::kLastLaunchPathKey);
    std::string path;
    if (value.isString())
        path = value.string();
    if (path.empty()) {
        base::logMessage(kTag, "Launch path not found, searching for default install");
        path = sys::pathForBundleIdentifier(base::siblings::kDesktopBundleId);
    }
    if (path.empty())
        return std::nullopt;
    return fileUrlFromPath(path);
}

void DeviceLauncher::launchDesktopApplication() {
    std::optional<std::string> url = findLaunchUrl();
    if (url) {
        // As with opening a bundle in the desktop's workspace: a running
        // instance is not started twice; a failure to open goes unreported.
        sys::openApplication(pathFromFileUrl(*url), {}, false, nullptr);
        base::logMessage(kTag, "Launch path found, launching");
    } else {
        base::logMessage(kTag, "Launch path not found, done");
    }
}

void DeviceLauncher::startDeviceWatch() {}

} // namespace agent

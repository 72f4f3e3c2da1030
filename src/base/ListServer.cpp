/*
 * Reads the machine's list-server settings from the system configuration folder: the base URL from
 * list-server.conf, and the certificates folder when it holds a file of the pinned key set. It
 * also extracts the host from a URL.
 */
#include "base/ListServer.h"

#include "base/CertificateVerifyMac.h"
#include "base/PathUtil.h"
#include "sys/FileOps.h"
#include "sys/PlatformContext.h"
#include "sys/Text.h"

namespace base {
namespace {

// A configuration file is a few lines; anything larger is not one.
constexpr uint64_t kMaxConfigBytes = 64 * 1024;

} // namespace

std::string listServerUrlFromText(const std::string& text) {
    std::string url;
    for (const std::string& raw : sys::splitAt(text, '\n')) {
        std::string line = sys::trimWhitespace(raw);
        if (line.empty() || line[0] == '#')
            continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos || sys::trimWhitespace(line.substr(0, equals)) != "url")
            continue;
        url = sys::trimWhitespace(line.substr(equals + 1));
    }
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

ListServerConfig systemListServer() {
    ListServerConfig config;
    // Without a configuration folder, both fields stay empty.
    const std::string folder = sys::platformContext()->systemConfigFolder;
    if (folder.empty())
        return config;
    std::string text;
    // Any read status other than Read, such as a missing file or one over kMaxConfigBytes, leaves
    // url empty.
    if (sys::readRegularFile(joinPath(folder, "list-server.conf"), text, kMaxConfigBytes) ==
        sys::FileReadStatus::Read)
        config.url = listServerUrlFromText(text);
    const std::string keys = joinPath(folder, "certificates");
    for (const std::string& file : keySetFiles(kKeySetTavo)) {
        if (sys::existsFollowingLinks(joinPath(keys, file))) {
            config.keyFolder = keys;
            break;
        }
    }
    return config;
}

std::string urlHost(const std::string& url) {
    size_t schemeEnd = url.find("://");
    std::string remainder = schemeEnd == std::string::npos ? url : url.substr(schemeEnd + 3);
    std::string authority = remainder.substr(0, remainder.find('/'));
    return authority.substr(0, authority.find(':'));
}

} // namespace base

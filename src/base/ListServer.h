#pragma once

#include <string>

namespace base {

// The machine's own list server, configured by its administrator in the
// system configuration folder (sys::PlatformContext::systemConfigFolder,
// /etc/orbela-tandem):
//   list-server.conf  lines of key=value, "#" starts a comment line; the key
//                     "url" is the server's base URL (https://host[:port]);
//   certificates/     the server's pinned "tavo" key set: tavo.pem,
//                     tavo2.pem, tavo3.pem, any of them.
struct ListServerConfig {
    // The configured base URL, without a trailing "/"; "" when none.
    std::string url;
    // The folder of the pinned key set when it holds at least one of the
    // set's files; "" otherwise.
    std::string keyFolder;
};

// The value of "url" in the text of a list-server.conf: the last such line
// wins; spaces around key and value do not count; unknown keys are ignored.
std::string listServerUrlFromText(const std::string& text);

// The configuration as the system configuration folder holds it now.
ListServerConfig systemListServer();

// The host of a URL ("https://host:port/path" -> "host"); "" when none.
std::string urlHost(const std::string& url);

} // namespace base

/*
 * Supplies the update engine's network facts: the local addresses and the system proxies for a
 * URL. systemProxyRecords checks the URL's form, asks the system resolver for proxy URLs, and
 * converts each one with proxyRecordFromUrl. Proxies that are not http or https, and any that fail
 * to convert, are dropped without a trace.
 */
#include "tandem/Proxies.h"

#include <algorithm>
#include <cctype>

#include "sys/Network.h"
#include "sys/ProxyResolver.h"
#include "sys/UrlParts.h"

namespace tandem {
namespace {

// An absolute URL: a scheme, ":", and no spaces or control characters.
bool isValidUrl(const std::string& url) {
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(url[0])))
        return false;
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    // Spaces, control bytes and DEL are refused anywhere; bytes at 0x80 and above pass.
    return std::none_of(url.begin(), url.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

} // namespace

std::vector<std::string> localAddressList(bool loopbackOnly) {
    // The loopback names always come first.
    std::vector<std::string> addresses = {"localhost", "127.0.0.1"};
    if (loopbackOnly)
        return addresses;
    for (std::string& address : sys::interfaceIpv4Addresses()) {
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(std::move(address));
    }
    return addresses;
}

bool proxyRecordFromUrl(const std::string& proxyUrl, ProxyRecord& record) {
    // Cleared first, so every failure leaves the record empty.
    record.clear();
    sys::UrlParts parts;
    if (!sys::splitUrl(proxyUrl, parts))
        return false;
    const std::string& scheme = parts.scheme;
    if (scheme != "http" && scheme != "https")
        return false;
    std::string userName = parts.user;
    std::string password = parts.password;
    const std::string& host = parts.host;
    std::string port = parts.port;
    if (host.empty())
        return false;
    if (port.empty())
        port = scheme == "https" ? "443" : "80";
    // At most five digits are allowed before stoul, so stoul cannot throw; "99999" passes here and
    // fails the range check below.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        return false;
    unsigned long number = std::stoul(port);
    if (number == 0 || number > 65535)
        return false;
    // A credential is only reported together with its password.
    if (password.empty())
        userName.clear();
    record["address"] = host;
    // to_string normalizes the text: "08080" is reported as "8080".
    record["port"] = std::to_string(number);
    record["userName"] = userName;
    record["password"] = password;
    record["autoConfigScript"] = "";
    return true;
}

std::vector<ProxyRecord> systemProxyRecords(const std::string& url, std::string* errorText) {
    if (errorText)
        errorText->clear();
    std::vector<ProxyRecord> records;
    if (!isValidUrl(url))
        return records;
    // Records keep the resolver's order.
    for (const std::string& proxy : sys::proxiesForUrl(url)) {
        ProxyRecord record;
        if (proxyRecordFromUrl(proxy, record))
            records.push_back(std::move(record));
    }
    return records;
}

} // namespace tandem

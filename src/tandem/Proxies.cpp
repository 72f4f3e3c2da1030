#include "tandem/Proxies.h"

#include <algorithm>
#include <cctype>

#include "sys/FileUrl.h"
#include "sys/Network.h"
#include "sys/ProxyResolver.h"

namespace tandem {
namespace {

std::string asciiLower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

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
    return std::none_of(url.begin(), url.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

} // namespace

std::vector<std::string> localAddressList(bool loopbackOnly) {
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
    record.clear();
    size_t schemeEnd = proxyUrl.find("://");
    if (schemeEnd == std::string::npos)
        return false;
    std::string scheme = asciiLower(proxyUrl.substr(0, schemeEnd));
    if (scheme != "http" && scheme != "https")
        return false;
    std::string rest = proxyUrl.substr(schemeEnd + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    std::string userName;
    std::string password;
    size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        std::string userInfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
        size_t colon = userInfo.find(':');
        userName = sys::percentDecode(userInfo.substr(0, colon));
        if (colon != std::string::npos)
            password = sys::percentDecode(userInfo.substr(colon + 1));
    }
    std::string host;
    std::string port;
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos)
            return false;
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size() && rest[close + 1] == ':')
            port = rest.substr(close + 2);
    } else {
        size_t colon = rest.rfind(':');
        host = rest.substr(0, colon);
        if (colon != std::string::npos)
            port = rest.substr(colon + 1);
    }
    if (host.empty())
        return false;
    if (port.empty())
        port = scheme == "https" ? "443" : "80";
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
    for (const std::string& proxy : sys::proxiesForUrl(url)) {
        ProxyRecord record;
        if (proxyRecordFromUrl(proxy, record))
            records.push_back(std::move(record));
    }
    return records;
}

} // namespace tandem

/*
 * Walks the getifaddrs list and keeps each IPv4 address as inet_ntop formats it. The list is freed
 * once at the end, after every entry has been copied into a string.
 */
#include "sys/Network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace sys {

std::vector<std::string> interfaceIpv4Addresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        // Some entries carry no address at all and are skipped.
        if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr)
            addresses.emplace_back(text);
    }
    ::freeifaddrs(list);
    return addresses;
}

} // namespace sys

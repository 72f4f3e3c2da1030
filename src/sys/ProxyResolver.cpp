#include "sys/ProxyResolver.h"

#include <proxy.h>

namespace sys {

std::vector<std::string> proxiesForUrl(const std::string& url) {
    std::vector<std::string> result;
    pxProxyFactory* factory = px_proxy_factory_new();
    if (factory == nullptr)
        return result;
    char** proxies = px_proxy_factory_get_proxies(factory, url.c_str());
    for (size_t i = 0; proxies != nullptr && proxies[i] != nullptr; ++i)
        result.emplace_back(proxies[i]);
    if (proxies != nullptr)
        px_proxy_factory_free_proxies(proxies);
    px_proxy_factory_free(factory);
    return result;
}

} // namespace sys

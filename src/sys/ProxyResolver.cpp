#include "sys/ProxyResolver.h"

#include <mutex>

#include <proxy.h>

namespace sys {
namespace {

// One resolver for the life of the process: libproxy's script-running module
// cannot be loaded a second time once a factory has been freed.
std::mutex g_factoryMutex;

pxProxyFactory* factory() {
    static pxProxyFactory* instance = px_proxy_factory_new();
    return instance;
}

} // namespace

std::vector<std::string> proxiesForUrl(const std::string& url) {
    std::vector<std::string> result;
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    pxProxyFactory* resolver = factory();
    if (resolver == nullptr)
        return result;
    char** proxies = px_proxy_factory_get_proxies(resolver, url.c_str());
    for (size_t i = 0; proxies != nullptr && proxies[i] != nullptr; ++i)
        result.emplace_back(proxies[i]);
    if (proxies != nullptr)
        px_proxy_factory_free_proxies(proxies);
    return result;
}

} // namespace sys

#pragma once

#include <string>

#include "data/Bytes.h"

// tandem::PlatformCache, in the namespace the product gives the interface,
// lives here in base because its one implementation,
// base::PlatformCacheHandler, is base's, and base sits below tandem.
namespace tandem {

// The download cache: the last good copy of each downloaded resource, keyed
// by URL, with the server's Last-Modified text.
class PlatformCache {
public:
    // Keeps the content as the last good copy of the URL, with the server's
    // Last-Modified text; false when it could not be kept.
    virtual bool store(const std::string& url, const data::Bytes& content,
                       const std::string& lastModified) = 0;
    // On a hit fills both outputs; on a miss they are left as they were
    // (content may be cleared when the cached file turned out short).
    virtual bool lookup(const std::string& url, data::Bytes& content,
                        std::string& lastModified) = 0;
    virtual ~PlatformCache() = default;
};

} // namespace tandem

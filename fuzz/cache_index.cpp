// The download cache's index reader on arbitrary file content; whatever it
// keeps must name plain files of the cache folder with matching sizes, and
// must survive a write-read round trip unchanged.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "base/PlatformCacheHandler.h"

namespace {

const std::string& cacheFolder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/ot-fuzz-cache-XXXXXX";
        std::string made = ::mkdtemp(pattern);
        // A few content files the index can name: "a" (1 byte), "b" (2), "c" (3).
        std::ofstream(made + "/a") << "1";
        std::ofstream(made + "/b") << "22";
        std::ofstream(made + "/c") << "333";
        return made;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    data::Bytes input(bytes, bytes + size);
    base::CacheIndex index = base::PlatformCacheHandler::parseIndex(input, cacheFolder());
    for (const auto& [identifier, entry] : index) {
        if (identifier.empty() || entry.identifier != identifier || entry.fileSize == 0 ||
            entry.fileSize > 3 || entry.name.find('/') != std::string::npos)
            std::abort();
    }
    data::Bytes written = base::PlatformCacheHandler::serializeIndex(index);
    base::CacheIndex again = base::PlatformCacheHandler::parseIndex(written, cacheFolder());
    if (again.size() != index.size())
        std::abort();
    for (const auto& [identifier, entry] : index) {
        auto found = again.find(identifier);
        if (found == again.end() || found->second.name != entry.name ||
            found->second.lastModified != entry.lastModified ||
            found->second.fileSize != entry.fileSize)
            std::abort();
    }
    return 0;
}

#include "base/PlatformCacheHandler.h"

#include <boost/interprocess/sync/named_semaphore.hpp>

namespace base {

InterprocessLock::InterprocessLock(const std::string& name) : m_name(name) {}
InterprocessLock::~InterprocessLock() = default;
bool InterprocessLock::timedLock() {
    return false;
}
void InterprocessLock::unlock() {}

PlatformCacheHandler::PlatformCacheHandler() : m_lock(kSemaphoreName) {}
PlatformCacheHandler::PlatformCacheHandler(const std::string&, const std::string& semaphoreName)
    : m_lock(semaphoreName) {}
PlatformCacheHandler::~PlatformCacheHandler() = default;
bool PlatformCacheHandler::store(const std::string&, const data::Bytes&, const std::string&) {
    return false;
}
bool PlatformCacheHandler::lookup(const std::string&, data::Bytes&, std::string&) {
    return false;
}

} // namespace base

#include "sys/PlatformContext.h"

#include <mutex>

// The build's system configuration folder (cmake/Packaging.cmake).
#ifndef OT_SYSTEM_CONFIG_DIR
#define OT_SYSTEM_CONFIG_DIR "/etc/orbela-tandem"
#endif

namespace sys {
namespace {

// Never destroyed: services may still ask for the context from other threads
// while static objects are destroyed at exit.
struct ContextSlot {
    std::mutex mutex;
    std::shared_ptr<const PlatformContext> current;
};

ContextSlot& slot() {
    static ContextSlot* const instance = new ContextSlot();
    return *instance;
}

} // namespace

PlatformContext PlatformContext::fromSystem() {
    PlatformContext context;
    context.systemConfigFolder = OT_SYSTEM_CONFIG_DIR;
    return context;
}

std::shared_ptr<const PlatformContext> platformContext() {
    ContextSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.current)
        s.current = std::make_shared<const PlatformContext>(PlatformContext::fromSystem());
    return s.current;
}

ScopedPlatformContext::ScopedPlatformContext(PlatformContext context) {
    auto installed = std::make_shared<const PlatformContext>(std::move(context));
    ContextSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    m_previous = std::move(s.current);
    s.current = std::move(installed);
}

ScopedPlatformContext::~ScopedPlatformContext() {
    ContextSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.current = std::move(m_previous);
}

} // namespace sys

#include "base/SleepLock.h"

#include "sys/IdleInhibitor.h"

namespace base {

SleepLock::SleepLock(const std::string& reason) : m_state(std::make_unique<State>()) {
    // The inhibitor is a plain D-Bus call and a descriptor: no thread affinity,
    // so it is taken on the caller's thread (also safe on the main thread).
    if (m_state->inhibitor < 0)
        m_state->inhibitor = sys::takeIdleInhibitor("Orbela Tandem", reason);
    m_state->created = true;
}

SleepLock::~SleepLock() {
    int inhibitor = m_state->inhibitor;
    m_state.reset();
    if (inhibitor >= 0)
        sys::releaseIdleInhibitor(inhibitor);
}

bool SleepLock::isCreated() const {
    return m_state && m_state->created;
}

bool SleepLock::isHolding() const {
    return m_state && m_state->inhibitor >= 0;
}

} // namespace base

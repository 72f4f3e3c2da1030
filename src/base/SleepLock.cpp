#include "base/SleepLock.h"

#include <utility>

#include "sys/IdleInhibitor.h"
#include "sys/ScopedFD.h"

namespace base {

struct SleepLock::State {
    bool created = false;
    // The lock's descriptor (closing it releases the lock); none when the
    // system granted no lock.
    sys::ScopedFD inhibitor;
};

SleepLock::SleepLock(const std::string& reason) : m_state(std::make_unique<State>()) {
    // The inhibitor is a plain D-Bus call and a descriptor: no thread affinity,
    // so it is taken on the caller's thread (also safe on the main thread).
    if (sys::Result<sys::ScopedFD> taken = sys::takeIdleInhibitor("Orbela Tandem", reason);
        taken.ok())
        m_state->inhibitor = std::move(*taken);
    m_state->created = true;
}

SleepLock::~SleepLock() = default;

bool SleepLock::isCreated() const {
    return m_state && m_state->created;
}

bool SleepLock::isHolding() const {
    return m_state && m_state->inhibitor.isValid();
}

} // namespace base

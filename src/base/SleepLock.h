#pragma once

#include <memory>
#include <string>

namespace base {

// Keeps the computer from idle sleep for as long as it lives, through an idle
// inhibitor lock that carries the reason text. When the system grants no lock
// (no system bus, no logind, refused), the object holds nothing; it is still
// created. Meant to be owned through a shared pointer.
class SleepLock {
public:
    // Takes the lock, with the reason shown to the user.
    explicit SleepLock(const std::string& reason);
    // Lets go of the lock.
    ~SleepLock();
    SleepLock(const SleepLock&) = delete;
    SleepLock& operator=(const SleepLock&) = delete;

    // Whether the creation step has run (true once constructed).
    bool isCreated() const;
    // Whether the system granted the lock.
    bool isHolding() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace base

#pragma once

// Waiting for a condition and looking at processes, for tests. Header-only;
// include as "support/Polling.h".

#include <chrono>
#include <string>
#include <sys/types.h>
#include <thread>

#include "support/TempHome.h"

namespace testsupport {

// Checks the predicate every 20 ms until it holds or `milliseconds` have
// passed; the predicate's last answer.
template <typename Predicate> bool waitFor(Predicate predicate, int milliseconds = 8000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return predicate();
}

// A process is alive while it exists and is not a zombie.
inline bool isAlive(pid_t pid) {
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

} // namespace testsupport

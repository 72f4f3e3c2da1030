#pragma once

#include <atomic>
#include <boost/interprocess/sync/named_semaphore.hpp>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "base/CertificateVerifyMac.h"
#include "base/HttpRequest.h"
#include "base/NetworkTimings.h"
#include "base/PlatformCacheHandler.h"
#include "support/Platform.h"
#include "support/TempHome.h"

namespace nettest {

// A fresh HOME (and XDG folders and TMPDIR) for the test process, restored
// when this goes.
class TemporaryHome : public testsupport::TempHome {
public:
    TemporaryHome() : testsupport::TempHome("ot-net-home") {}
    const std::string& path() const { return home(); }
    // Where the product's data and cache folders lie below this home.
    std::string dataFolder() const { return home() + "/.local/share/Tavo/Orbela Tandem"; }
    std::string cacheFolder() const { return home() + "/.cache/Tavo/Orbela Tandem"; }
};

// A semaphore name of this process only, removed at the end.
class UniqueSemaphore {
public:
    UniqueSemaphore() {
        static std::atomic<int> counter{0};
        m_name = "ot-net-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        base::PlatformCacheHandler::setDefaultSemaphoreName(m_name);
    }
    ~UniqueSemaphore() {
        base::PlatformCacheHandler::setDefaultSemaphoreName("");
        boost::interprocess::named_semaphore::remove(m_name.c_str());
    }
    const std::string& name() const { return m_name; }

private:
    std::string m_name;
};

// Short waits for tests; restored afterwards.
class ShortTimings {
public:
    explicit ShortTimings(int lockMs = 1500, int lockTestMs = 1000, int requestMs = 1500) {
        testsupport::changePlatform(m_scope, [&](sys::PlatformContext& context) {
            context.networkTimings.cacheLockWait = std::chrono::milliseconds(lockMs);
            context.networkTimings.cacheLockTestWait = std::chrono::milliseconds(lockTestMs);
            context.networkTimings.requestTimeout = std::chrono::milliseconds(requestMs);
        });
    }

private:
    testsupport::PlatformScope m_scope;
};

inline std::string text(const data::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
inline data::Bytes bytes(const std::string& text) {
    return data::Bytes(text.begin(), text.end());
}

} // namespace nettest

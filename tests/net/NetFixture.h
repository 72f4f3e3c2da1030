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

namespace nettest {

// A fresh HOME (and XDG folders) for the test process.
class TemporaryHome {
public:
    TemporaryHome() {
        char pattern[] = "/tmp/ot-net-home-XXXXXX";
        m_dir = ::mkdtemp(pattern);
        ::setenv("HOME", m_dir.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_dir + "/.config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_dir + "/.local/share").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (m_dir + "/.cache").c_str(), 1);
        ::unsetenv("XDG_DOCUMENTS_DIR");
    }
    ~TemporaryHome() {
        std::error_code error;
        std::filesystem::remove_all(m_dir, error);
    }
    const std::string& path() const { return m_dir; }
    // Where the product's data folder lies below this home.
    std::string dataFolder() const { return m_dir + "/Documents/Tavo/Orbela Tandem"; }

private:
    std::string m_dir;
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
        base::NetworkTimings timings;
        timings.cacheLockWait = std::chrono::milliseconds(lockMs);
        timings.cacheLockTestWait = std::chrono::milliseconds(lockTestMs);
        timings.requestTimeout = std::chrono::milliseconds(requestMs);
        base::setNetworkTimings(timings);
    }
    ~ShortTimings() { base::setNetworkTimings(base::NetworkTimings()); }
};

inline std::string text(const data::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
inline data::Bytes bytes(const std::string& text) {
    return data::Bytes(text.begin(), text.end());
}

} // namespace nettest

#pragma once

#include <atomic>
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

// Short waits for tests; restored afterwards.
class ShortTimings {
public:
    explicit ShortTimings(int lockMs = 1500, int requestMs = 1500) {
        testsupport::changePlatform(m_scope, [&](sys::PlatformContext& context) {
            context.networkTimings.cacheLockWait = std::chrono::milliseconds(lockMs);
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

#pragma once

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

#include "agent/AgentOSXHttpHandler.h"
#include "base/CertificateVerifyMac.h"
#include "base/HttpRequest.h"
#include "support/LogCapture.h"
#include "support/NetFixture.h"
#include "support/TestServer.h"
#include "tandem/PlatformOSX.h"

namespace nettest {

// A verifier pinning the keys in `keysDir` and the agent's handler,
// registered for the request functions while this lives.
class PinnedHandler {
public:
    explicit PinnedHandler(const std::string& keysDir)
        : verifier(std::make_shared<base::CertificateVerifyMac>(keysDir)),
          handler(std::make_shared<AgentOSXHttpHandler>()) {
        base::registerVerifier(verifier);
        base::registerHttpHandler(handler);
    }
    ~PinnedHandler() {
        base::registerHttpHandler(nullptr);
        base::registerVerifier(nullptr);
    }
    PinnedHandler(const PinnedHandler&) = delete;
    PinnedHandler& operator=(const PinnedHandler&) = delete;

    const std::shared_ptr<base::CertificateVerifyMac> verifier;
    const std::shared_ptr<AgentOSXHttpHandler> handler;
};

// A real nginx on loopback whose keys the registered verifier pins, and the
// agent's handler registered for the request functions, in a fresh home.
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << "nginx did not start";
        m_pinned.emplace(server.keysDir);
        verifier = m_pinned->verifier;
        handler = m_pinned->handler;
    }
    void TearDown() override { m_pinned.reset(); }

    PlatformOSX& platform() { return *static_cast<PlatformOSX*>(handler->platform()); }

    TemporaryHome home;
    ShortTimings timings;
    testsupport::LogCapture log;
    testsupport::TestServer server;
    std::shared_ptr<base::CertificateVerifyMac> verifier;
    std::shared_ptr<AgentOSXHttpHandler> handler;

private:
    std::optional<PinnedHandler> m_pinned;
};

} // namespace nettest

#pragma once

#include <gtest/gtest.h>
#include <memory>

#include "NetFixture.h"
#include "agent/AgentOSXHttpHandler.h"
#include "base/CertificateVerifyMac.h"
#include "base/HttpRequest.h"
#include "support/LogCapture.h"
#include "support/TestServer.h"
#include "tandem/PlatformOSX.h"

namespace nettest {

// A real nginx on loopback whose keys the registered verifier pins, and the
// agent's handler registered for the request functions, in a fresh home.
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << "nginx did not start";
        verifier = std::make_shared<base::CertificateVerifyMac>(server.keysDir);
        base::registerVerifier(verifier);
        handler = std::make_shared<AgentOSXHttpHandler>();
        base::registerHttpHandler(handler);
    }
    void TearDown() override {
        base::registerHttpHandler(nullptr);
        base::registerVerifier(nullptr);
    }

    PlatformOSX& platform() { return *static_cast<PlatformOSX*>(handler->platform()); }

    TemporaryHome home;
    UniqueSemaphore semaphore;
    ShortTimings timings;
    testsupport::LogCapture log;
    testsupport::TestServer server;
    std::shared_ptr<base::CertificateVerifyMac> verifier;
    std::shared_ptr<AgentOSXHttpHandler> handler;
};

} // namespace nettest

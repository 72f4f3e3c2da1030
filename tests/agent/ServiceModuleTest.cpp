// The service start-up module of the bundle (Contents/Frameworks): the agent
// executable loads it when start-up goes on past retirement, which the
// retirement step never lets happen, so this test loads it the same way and
// checks that it runs the services and ends on a terminate request.

#include <csignal>
#include <thread>

#include "AgentTestSupport.h"
#include "agent/ServiceModule.h"
#include "support/Platform.h"
#include "support/Polling.h"
#include "sys/PlatformContext.h"

using namespace agenttest;

namespace {

class ServiceModule : public TempHome {
protected:
    // The log file the service start-up made, "" while there is none.
    std::string logFile() const {
        boost::system::error_code error;
        for (fs::directory_iterator it(logFolder(), error), end; !error && it != end; ++it) {
            if (it->path().filename().string().rfind("agent_log_", 0) == 0)
                return it->path().string();
        }
        return std::string();
    }
};

TEST_F(ServiceModule, RunsTheServiceStartUpAndEndsOnTerminate) {
    EXPECT_EXIT(
        {
            // Once the log exists the loop's signal handlers are in place; the
            // request is served when start-up has finished.
            // A start-up that never logs ends the child with 99 rather than
            // leaving it to the suite's timeout.
            std::thread([this] {
                if (!testsupport::waitFor([&] { return !logFile().empty(); }, 30000))
                    ::_exit(99);
                ::kill(::getpid(), SIGTERM);
            }).detach();
            static sys::ScopedPlatformContext platform(
                testsupport::contextWithBundle(OT_BUNDLE_DIR));
            // The terminate request ends the process with 0; the module only
            // returns when its loop could not be set up.
            std::exit(100 + agent::runServiceModule());
        },
        ::testing::ExitedWithCode(0), "");

    std::string log = logFile();
    ASSERT_FALSE(log.empty()) << "the module created no log";
    std::vector<std::string> text = lines(readText(log));
    ASSERT_GE(text.size(), 2u) << readText(log);
    EXPECT_NE(
        text[text.size() - 2].find("DeviceFilterHandler Exit requested. Terminating update loop."),
        std::string::npos)
        << readText(log);
    EXPECT_NE(text.back().find("DeviceFilterHandler Device filter update loop terminated."),
              std::string::npos)
        << readText(log);
}

TEST_F(ServiceModule, MissingModuleIsReportedWithStatusOne) {
    // A bundle without Contents/Frameworks: nothing to load.
    std::string bundle = root() + "/Empty.app";
    fs::create_directories(bundle + "/Contents/MacOS");
    int status = 0;
    std::string errors;
    {
        sys::ScopedPlatformContext platform(testsupport::contextWithBundle(bundle));
        testing::internal::CaptureStderr();
        status = agent::runServiceModule();
        errors = testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(status, 1);
    EXPECT_NE(errors.find("cannot load the service module"), std::string::npos) << errors;
    EXPECT_NE(errors.find(agent::kServiceModuleFile), std::string::npos) << errors;
}

} // namespace

// The service start-up module of the bundle (Contents/Frameworks): the agent
// executable loads it when start-up goes on past retirement, which the
// retirement step never lets happen, so this test loads it the same way and
// checks that it runs the services and ends on a terminate request.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <functional>
#include <sys/stat.h>
#include <thread>

#include "agent/ServiceModule.h"
#include "support/AgentTestSupport.h"
#include "support/Events.h"
#include "support/Platform.h"
#include "support/Unprivileged.h"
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
                if (!testsupport::waitForFiles(
                        logFolder(), [&] { return !logFile().empty(); }, std::chrono::seconds(30)))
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

// The module with its dynamic segment, or the string table its dynamic
// section names, moved far past the end of the file, the rest as it was.
std::string withDynamicOutside(std::string module, bool stringTableOnly) {
    constexpr uint64_t kFarAway = 0x7fff00000000;
    Elf64_Ehdr header{};
    std::memcpy(&header, module.data(), sizeof header);
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        char* at = module.data() + header.e_phoff + i * sizeof(Elf64_Phdr);
        Elf64_Phdr segment{};
        std::memcpy(&segment, at, sizeof segment);
        if (segment.p_type != PT_DYNAMIC)
            continue;
        if (!stringTableOnly) {
            segment.p_offset = segment.p_vaddr = segment.p_paddr = kFarAway;
            std::memcpy(at, &segment, sizeof segment);
            return module;
        }
        for (uint64_t offset = 0; offset + sizeof(Elf64_Dyn) <= segment.p_filesz;
             offset += sizeof(Elf64_Dyn)) {
            char* entryAt = module.data() + segment.p_offset + offset;
            Elf64_Dyn entry{};
            std::memcpy(&entry, entryAt, sizeof entry);
            if (entry.d_tag == DT_STRTAB) {
                entry.d_un.d_ptr = kFarAway;
                std::memcpy(entryAt, &entry, sizeof entry);
                return module;
            }
        }
    }
    ADD_FAILURE() << "no dynamic section to damage";
    return module;
}

// A module that is damaged or not a file at all is refused before the loader
// sees it: status 1 and the reason, never a crash or a hang.
TEST_F(ServiceModule, DamagedModuleIsRefusedWithStatusOne) {
    const std::string real =
        std::string(OT_BUNDLE_DIR) + "/Contents/Frameworks/" + agent::kServiceModuleFile;
    const std::string whole = readText(real);
    ASSERT_GT(whole.size(), 4096u);
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"cut to 2,000 bytes", [&](const std::string& p) { writeText(p, whole.substr(0, 2000)); }},
        {"cut before its last page",
         [&](const std::string& p) { writeText(p, whole.substr(0, whole.size() - 4096)); }},
        {"empty", [](const std::string& p) { writeText(p, ""); }},
        {"text", [](const std::string& p) { writeText(p, "#!/bin/sh\necho not a module\n"); }},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"folder", [](const std::string& p) { fs::create_directories(p); }},
        {"dynamic section past the end",
         [&](const std::string& p) { writeText(p, withDynamicOutside(whole, false)); }},
        {"string table past the end",
         [&](const std::string& p) { writeText(p, withDynamicOutside(whole, true)); }},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bundle = root() + "/Damaged" + std::to_string(number++) + ".app";
        std::string frameworks = bundle + "/Contents/Frameworks";
        fs::create_directories(frameworks);
        c.make(frameworks + "/" + agent::kServiceModuleFile);
        const std::string errorsFile = bundle + "/errors";
        // In a child: a module the loader maps while cut short kills the
        // process, and a FIFO blocks it; the alarm ends a hang.
        int status = testsupport::runInChild(
            [&] {
                if (!std::freopen(errorsFile.c_str(), "w", stderr))
                    return 90;
                sys::ScopedPlatformContext platform(testsupport::contextWithBundle(bundle));
                int result = agent::runServiceModule();
                std::fflush(stderr);
                return result;
            },
            false, 60);
        EXPECT_EQ(status, 1);
        const std::string errors = readText(errorsFile);
        EXPECT_NE(errors.find("cannot load the service module"), std::string::npos) << errors;
        EXPECT_NE(errors.find(agent::kServiceModuleFile), std::string::npos) << errors;
    }
}

} // namespace

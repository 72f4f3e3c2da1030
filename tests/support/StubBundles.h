#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/Events.h"
#include "support/Platform.h"
#include "support/TempHome.h"

#include "sys/Bundle.h"
#include "sys/Workspace.h"

namespace testsupport {

namespace fs = std::filesystem;

// A fresh home for one test: HOME, the XDG folders and TMPDIR point into a
// new temporary folder; stub bundles started by the test are killed at the end.
class StubBundleTest : public TempHomeTest {
protected:
    StubBundleTest() : TempHomeTest("ot-stubs") {}

    void SetUp() override {
        TempHomeTest::SetUp();
        m_root = root();
        m_home = home();
        changePlatform(m_platformScope, [&](sys::PlatformContext& c) {
            c.runningApplicationRoots = {m_root};
            c.applicationSearchFolders.clear();
        });
    }

    void TearDown() override {
        for (pid_t pid : killStubs())
            waitForExit(pid);
        m_platformScope.reset();
        std::error_code error;
        fs::remove_all(m_root, error);
        TempHomeTest::TearDown();
    }

    // Kills every stub process below the test's folder, with its group
    // (the stub's sleep), never this process's own group; the processes
    // killed.
    std::vector<pid_t> killStubs() {
        std::vector<pid_t> killed;
        for (const std::string& id : m_stubIds) {
            for (const sys::RunningApplication& app : sys::runningApplications(id)) {
                pid_t group = ::getpgid(app.pid);
                if (group > 0 && group != ::getpgid(0)) {
                    ::kill(-group, SIGKILL);
                }
                ::kill(app.pid, SIGKILL);
                killed.push_back(app.pid);
            }
        }
        return killed;
    }

    // Waits until the predicate about the stubs' records (the folder
    // records/ of the test's folder) holds, checking it at every change there.
    template <typename Predicate> bool waitForRecords(Predicate predicate) {
        return waitForFiles(m_root + "/records", predicate);
    }

    // A stub application bundle: Info.plist and a shell script executable
    // that records its start (and a termination request) and stays until
    // terminated.
    std::string makeStub(const std::string& folder, const std::string& bundleFile,
                         const std::string& bundleId, const std::string& executable) {
        m_stubIds.insert(bundleId);
        std::string bundle = folder + "/" + bundleFile;
        writeText(bundle + "/Contents/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                  "\t<key>CFBundleIdentifier</key>\n\t<string>" +
                      bundleId +
                      "</string>\n"
                      "\t<key>CFBundleExecutable</key>\n\t<string>" +
                      executable + "</string>\n</dict>\n</plist>\n");
        std::string record = recordPath(executable);
        fs::create_directories(fs::path(record).parent_path());
        std::string script = bundle + "/Contents/MacOS/" + executable;
        writeText(script, "#!/bin/sh\n"
                          "echo \"started $$ $*\" >> '" +
                              record +
                              "'\n"
                              "trap 'echo \"terminated $$\" >> \"" +
                              record +
                              "\"; exit 0' TERM\n"
                              "while :; do sleep 0.05; done\n");
        fs::permissions(script, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        return bundle;
    }

    std::string recordPath(const std::string& executable) const {
        return m_root + "/records/" + executable + ".log";
    }

    // Lines of a stub's record that start with the word.
    int countRecords(const std::string& executable, const std::string& word) const {
        std::istringstream in(readText(recordPath(executable)));
        std::string line;
        int count = 0;
        while (std::getline(in, line)) {
            if (line.rfind(word + " ", 0) == 0) {
                ++count;
            }
        }
        return count;
    }

    std::string m_root;
    std::string m_home;
    std::set<std::string> m_stubIds;
    PlatformScope m_platformScope;
};

} // namespace testsupport

#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "support/Events.h"
#include "support/TempHome.h"

extern char** environ;

namespace agenttest {

namespace fs = boost::filesystem;

// A test's limit in seconds, for the waits of support/Events.h.
inline std::chrono::milliseconds secondsLimit(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

inline std::string agentExecutable() {
    return std::string(OT_BUNDLE_DIR) + "/Contents/MacOS/Orbela Tandem Agent";
}
inline std::string harnessExecutable() {
    return std::string(OT_BIN_DIR) + "/orbela-agent-service";
}

inline void writeText(const std::string& path, const std::string& text) {
    ASSERT_TRUE(testsupport::writeText(path, text)) << path;
}

using testsupport::readText;

// Every file of a folder with its bytes, mode and modification time: equal
// snapshots mean nothing in the folder was written, replaced or re-moded.
inline std::map<std::string, std::string> folderSnapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (fs::directory_iterator it(folder), end; it != end; ++it)
        files[it->path().string()] =
            readText(it->path().string()) + "@" + std::to_string(fs::last_write_time(it->path())) +
            "/" + std::to_string(static_cast<int>(fs::status(it->path()).permissions()));
    return files;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        result.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return result;
}

// A fresh folder below the build tree (the same file system as the staged
// bundle, so hard links to it work) that stands in for the user's home:
// HOME, XDG_* and TMPDIR point into it, in this process and in the children
// it starts. Removed at the end of the test.
class TempHome : public testsupport::TempHomeTest {
protected:
    TempHome() : TempHomeTest("home", std::string(OT_BUILD_DIR) + "/agent-test-homes") {}

    void SetUp() override {
        TempHomeTest::SetUp();
        setEnv("LANG", "en_US.UTF-8");
        tempHome().unset("LC_ALL");
        tempHome().unset("LC_MESSAGES");
        tempHome().unset("LANGUAGE");
    }
    void TearDown() override {
        // Folders a test made unreadable must be readable again to go.
        ::chmod(autostart().c_str(), 0700);
        TempHomeTest::TearDown();
    }

    void setEnv(const std::string& name, const std::string& value) { tempHome().set(name, value); }

    std::string autostart() const { return home() + "/.config/autostart"; }
    std::string dataFolder() const { return home() + "/.local/share/Tavo/Orbela Tandem"; }
    std::string cacheFolder() const { return home() + "/.cache/Tavo/Orbela Tandem"; }
    std::string logFolder() const { return home() + "/.local/state/Tavo/Orbela Tandem/logs"; }
};

// A child process with standard output and error in files.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& outputFile)
        : m_outputFile(outputFile) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (outputFile + ".err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (m_pid > 0 && !m_done) {
            ::kill(m_pid, SIGKILL);
            int status;
            ::waitpid(m_pid, &status, 0);
        }
    }

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    void signal(int number) { ::kill(m_pid, number); }

    // Waits for the child's end, up to `seconds`; true when it has ended.
    bool wait(double seconds) {
        if (!m_done && testsupport::waitForExit(m_pid, secondsLimit(seconds))) {
            int status = 0;
            if (::waitpid(m_pid, &status, 0) == m_pid) {
                m_done = true;
                m_status = status;
            }
        }
        return m_done;
    }
    // The exit status, -1 when killed by a signal.
    int exitStatus() const { return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }
    std::string output() const { return readText(m_outputFile); }
    std::string errors() const { return readText(m_outputFile + ".err"); }

    // Waits until `predicate(output)` holds, checking at each change to the
    // output file, up to `seconds`.
    template <typename Predicate> bool waitForOutput(double seconds, Predicate predicate) {
        return testsupport::waitForFiles(
            fs::path(m_outputFile).parent_path().string(), [&] { return predicate(output()); },
            secondsLimit(seconds));
    }

private:
    std::string m_outputFile;
    pid_t m_pid = -1;
    bool m_done = false;
    int m_status = 0;
};

// Waits until the file's text satisfies the predicate, checking at each
// change in its folder, up to `seconds`.
template <typename Predicate>
bool waitForFile(const std::string& path, double seconds, Predicate predicate) {
    return testsupport::waitForFiles(
        fs::path(path).parent_path().string(), [&] { return predicate(readText(path)); },
        secondsLimit(seconds));
}

} // namespace agenttest

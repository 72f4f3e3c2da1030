/*
 * Shared helpers for the platform tests: whole-file read and write, a log receiver that collects
 * lines, a fixture that points HOME, the XDG folders and TMPDIR into a fresh temporary folder, a
 * builder for a minimal application bundle, and process polling through /proc. TempHomeTest
 * records each variable before changing it and restores them all in TearDown, which also drops any
 * global log receiver that LogLines::install set.
 */
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/Logging.h"

namespace platformtest {

namespace fs = std::filesystem;

// Reads the file in binary, so no bytes are translated; a file that cannot be opened gives an
// empty string.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The mode is applied with chmod after the stream is closed, so the umask does not change it: 0755
// stays 0755 even under umask 077.
inline void writeFile(const std::string& path, const std::string& contents, unsigned mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << contents;
    }
    ::chmod(path.c_str(), mode);
}

// Keeps every line logged through base::logMessage while installed.
class LogLines : public base::GlobalLogReceiver {
public:
    // The receiver is returned so the test can read its lines later; TempHomeTest::TearDown
    // uninstalls it.
    static std::shared_ptr<LogLines> install() {
        auto receiver = std::make_shared<LogLines>();
        base::setGlobalLogReceiver(receiver);
        return receiver;
    }
    // Guarded by the mutex because messages may be logged from other threads; lines() returns a
    // copy taken under the same lock.
    void log(const std::string& tag, const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(tag + ": " + text);
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A fresh folder with HOME, the XDG variables and TMPDIR pointed into it;
// everything is restored and removed afterwards.
class TempHomeTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX with a unique suffix and creates the folder. Each variable goes
    // through setVariable so that its earlier state is saved.
    void SetUp() override {
        char pattern[] = "/tmp/ot-platform-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_home = m_root + "/home";
        fs::create_directories(m_home);
        fs::create_directories(m_root + "/tmp");
        setVariable("HOME", m_home);
        setVariable("XDG_CONFIG_HOME", m_home + "/.config");
        setVariable("XDG_DATA_HOME", m_home + "/.local/share");
        setVariable("XDG_CACHE_HOME", m_home + "/.cache");
        setVariable("XDG_STATE_HOME", m_home + "/.local/state");
        setVariable("TMPDIR", m_root + "/tmp");
    }
    void TearDown() override {
        base::setGlobalLogReceiver(nullptr);
        // Restoring in reverse makes a variable changed twice end at its original value: if a test
        // sets HOME again, its saved SetUp value is restored first, then SetUp's saved original.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second.first)
                ::setenv(it->first.c_str(), it->second.second.c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(m_root, ignored);
    }

    // Sets (or, with nullptr, unsets) an environment variable for this test.
    void setVariable(const std::string& name, const char* value) {
        const char* old = std::getenv(name.c_str());
        // Whether the variable existed is stored next to its value, so a variable that was unset
        // is unset again instead of being set to an empty string.
        m_saved.push_back({name, {old != nullptr, old ? old : ""}});
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }
    void setVariable(const std::string& name, const std::string& value) {
        setVariable(name, value.c_str());
    }

    const std::string& root() const { return m_root; }
    const std::string& home() const { return m_home; }

private:
    std::string m_root;
    std::string m_home;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_saved;
};

// An application bundle NAME.app with an Info.plist and a shell-script
// executable.
inline void makeBundle(const std::string& bundlePath, const std::string& bundleId,
                       const std::string& script) {
    // The stem of "path/Foo.app" is "Foo", used both as CFBundleExecutable and as the script's
    // file name.
    std::string name = fs::path(bundlePath).stem().string();
    writeFile(bundlePath + "/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
              "\t<key>CFBundleIdentifier</key>\n\t<string>" +
                  bundleId + "</string>\n\t<key>CFBundleExecutable</key>\n\t<string>" + name +
                  "</string>\n</dict>\n</plist>\n");
    writeFile(bundlePath + "/Contents/MacOS/" + name, "#!/bin/sh\n" + script + "\n", 0755);
}

// A script that runs until it is killed.
inline const char* const kIdleScript = "while :; do sleep 1; done";

// The state follows the command name, which is in parentheses and may itself contain ')', hence
// rfind. For "123 (sh) S ..." the state is at close + 2. A missing entry or a zombie ('Z') counts
// as not alive.
inline bool isAlive(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Polls every 20 ms until the deadline, then checks once more so a condition met right at the
// deadline still counts.
template <typename Predicate> bool waitFor(Predicate predicate, int milliseconds = 8000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return predicate();
}

} // namespace platformtest

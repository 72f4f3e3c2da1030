/*
 * Shared fixture for settings tests. SettingsTest points HOME and the XDG folders at a fresh
 * temporary folder and resets the AppSettings singleton, so it starts from that environment. Log
 * lines and analytics events are routed into LogCapture and AnalyticsCapture, which guard their
 * records with a mutex so other threads can report while a test reads. Helpers read and write
 * files in the data folder that base::applicationPath resolves, and load reference files from the
 * fixtures folder.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/ApplicationPath.h"
#include "base/Logging.h"
#include "tandem/AppSettings.h"

namespace settings_test {

// Collects every logged line as "tag text".
class LogCapture : public base::GlobalLogReceiver {
public:
    void log(const std::string& tag, const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(tag + " " + text);
    }
    // Returns a copy taken under the lock, so contains and anyLineHolds search it without holding
    // the mutex.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool contains(const std::string& line) {
        for (const auto& l : lines()) {
            if (l == line)
                return true;
        }
        return false;
    }
    // Matches a substring, whereas contains needs the whole line to be equal.
    bool anyLineHolds(const std::string& part) {
        for (const auto& l : lines()) {
            if (l.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class AnalyticsCapture : public base::AnalyticsReceiver {
public:
    void receive(const base::AnalyticsEvent& event) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    std::vector<base::AnalyticsEvent> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<base::AnalyticsEvent> m_events;
};

// A fresh home folder per test (HOME and XDG_* point into it), a clean
// settings singleton, and captured log lines and analytics events.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        // TMPDIR is used only when it is set and non-empty; with it unset, the pattern is
        // /tmp/ot-settings-XXXXXX.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ot-settings-XXXXXX";
        // mkdtemp rewrites the X characters in place, so it needs a writable, NUL-terminated copy
        // of the pattern.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        ASSERT_NE(mkdtemp(buffer.data()), nullptr);
        m_home = buffer.data();
        setenv("HOME", m_home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_home + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_home + "/.local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (m_home + "/.cache").c_str(), 1);
        setenv("XDG_STATE_HOME", (m_home + "/.local/state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (m_home + "/run").c_str(), 1);
        // Cleared so that a documents folder set in the caller's environment cannot leak into the
        // test.
        unsetenv("XDG_DOCUMENTS_DIR");
        // Reset after the environment changes, so the next use of the settings resolves its paths
        // in the new home.
        tandem::AppSettings::resetForTesting();
        m_log = std::make_shared<LogCapture>();
        base::setGlobalLogReceiver(m_log);
        m_analytics = std::make_shared<AnalyticsCapture>();
        base::setAnalyticsReceiver(m_analytics);
        m_dataDir = base::applicationPath(base::kPathData);
        ASSERT_FALSE(m_dataDir.empty());
        // rfind at position 0 is a prefix test: the data folder must lie inside the temporary
        // home, so no test writes to the real one.
        ASSERT_EQ(m_dataDir.rfind(m_home, 0), 0u) << m_dataDir;
    }

    void TearDown() override {
        tandem::AppSettings::resetForTesting();
        base::setGlobalLogReceiver(nullptr);
        base::setAnalyticsReceiver(nullptr);
        std::error_code ignored;
        // Errors are ignored, so a folder that cannot be removed does not fail the test.
        std::filesystem::remove_all(m_home, ignored);
    }

    std::string dataPath(const std::string& name) const { return m_dataDir + "/" + name; }

    void writeDataFile(const std::string& name, const std::string& content) {
        std::ofstream out(dataPath(name), std::ios::binary | std::ios::trunc);
        out << content;
    }

    // A file that cannot be opened reads as the empty string.
    std::string readDataFile(const std::string& name) const {
        std::ifstream in(dataPath(name), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static std::string fixture(const std::string& name) {
        std::ifstream in(std::string(OT_FIXTURES_DIR) + "/settings/" + name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string m_home;
    std::string m_dataDir;
    std::shared_ptr<LogCapture> m_log;
    std::shared_ptr<AnalyticsCapture> m_analytics;
};

} // namespace settings_test

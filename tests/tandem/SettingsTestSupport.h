#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/ApplicationPath.h"
#include "base/Logging.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "tandem/AppSettings.h"

namespace settings_test {

// Collects every logged line; joined as "tag text".
class LogCapture : public testsupport::LogCapture {
public:
    LogCapture() : testsupport::LogCapture(Analytics::Ignore, " ") {}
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

// A fresh home folder per test (HOME, XDG_* and TMPDIR point into it), a clean
// settings singleton, and captured log lines and analytics events.
class SettingsTest : public testsupport::TempHomeTest {
protected:
    SettingsTest() : TempHomeTest("ot-settings") {}

    void SetUp() override {
        TempHomeTest::SetUp();
        m_home = home();
        tempHome().set("XDG_RUNTIME_DIR", m_home + "/run");
        m_settingsScope.emplace();
        m_log = std::make_shared<LogCapture>();
        m_analytics = std::make_shared<AnalyticsCapture>();
        base::setAnalyticsReceiver(m_analytics);
        m_dataDir = base::applicationPath(base::kPathData);
        ASSERT_FALSE(m_dataDir.empty());
        ASSERT_EQ(m_dataDir.rfind(m_home, 0), 0u) << m_dataDir;
    }

    void TearDown() override {
        m_settingsScope.reset();
        base::setGlobalLogReceiver(nullptr);
        base::setAnalyticsReceiver(nullptr);
        TempHomeTest::TearDown();
    }

    // A fresh settings instance on the next instance() call, as at the next
    // start of the program.
    void restartSettings() {
        m_settingsScope.reset();
        m_settingsScope.emplace();
    }

    std::string dataPath(const std::string& name) const { return m_dataDir + "/" + name; }

    void writeDataFile(const std::string& name, const std::string& content) {
        std::ofstream out(dataPath(name), std::ios::binary | std::ios::trunc);
        out << content;
    }

    std::string readDataFile(const std::string& name) const {
        return testsupport::readText(dataPath(name));
    }

    static std::string fixture(const std::string& name) {
        return testsupport::readText(std::string(OT_FIXTURES_DIR) + "/settings/" + name);
    }

    std::string m_home;
    std::string m_dataDir;
    std::shared_ptr<LogCapture> m_log;
    std::shared_ptr<AnalyticsCapture> m_analytics;
    std::optional<tandem::AppSettings::ScopedInstanceForTesting> m_settingsScope;
};

} // namespace settings_test

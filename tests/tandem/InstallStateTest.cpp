// Install state: new / upgraded / downgraded / same, and the events sent.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>

#include "SettingsTestSupport.h"
#include "data/Json.h"
#include "tandem/AppSettings.h"
#include "tandem/InstallState.h"

namespace {

using settings_test::SettingsTest;
using tandem::AppSettings;

// savedVersion holds raw JSON text, so a number or an empty string can be tested next to real
// versions. dimension6 is the expected text of custom dimension 6.
struct InstallCase {
    const char* savedVersion; // JSON value of "installed_version", or nullptr when absent
    int state;
    const char* action; // nullptr: no event
    const char* dimension6;
};

class InstallStateTest : public SettingsTest {};

TEST_F(InstallStateTest, StateAndEventByPreviousVersion) {
    // The running version is 2.20.8.0. Components compare as numbers, so "2.9" is older (9 < 20),
    // and missing components count as zero, so "2.20.8" is the same version. A non-string or empty
    // value counts as a new install.
    const InstallCase cases[] = {
        {nullptr, tandem::kInstallStateNew, "NewInstall", ""},
        {"\"\"", tandem::kInstallStateNew, "NewInstall", ""},
        {"5", tandem::kInstallStateNew, "NewInstall", ""},
        {"\"2.20.7.9\"", tandem::kInstallStateUpgraded, "Upgraded", "2.20.7.9"},
        {"\"2.9\"", tandem::kInstallStateUpgraded, "Upgraded", "2.9"},
        {"\"2.21\"", tandem::kInstallStateDowngraded, "Downgraded", "2.21"},
        {"\"2.20.8.1\"", tandem::kInstallStateDowngraded, "Downgraded", "2.20.8.1"},
        {"\"2.20.8\"", tandem::kInstallStateSame, nullptr, nullptr},
        {"\"2.20.8.0\"", tandem::kInstallStateSame, nullptr, nullptr},
    };
    for (const InstallCase& c : cases) {
        SCOPED_TRACE(c.savedVersion ? c.savedVersion : "(absent)");
        restartSettings();
        writeDataFile("app_settings.json",
                      c.savedVersion
                          ? std::string("{\"installed_version\": ") + c.savedVersion + "}"
                          : std::string("{}"));
        auto store = AppSettings::instance();
        // Clearing after instance() leaves only what updateInstallState produces.
        m_analytics->clear();
        m_log->clear();

        EXPECT_EQ(store->updateInstallState(), c.state);
        // installed_version is rewritten to the running version in every case.
        EXPECT_EQ(
            data::jsonToVar(readDataFile("app_settings.json")).get("installed_version").string(),
            "2.20.8.0");
        const auto events = m_analytics->events();
        if (!c.action) {
            EXPECT_TRUE(events.empty());
            EXPECT_FALSE(m_log->anyLineHolds("analytics"));
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        const base::AnalyticsEvent& event = events[0];
        EXPECT_EQ(event.category, "InstallState");
        EXPECT_EQ(event.action, c.action);
        EXPECT_EQ(event.label, "2.20.8.0");
        EXPECT_FALSE(event.hasValue);
        EXPECT_EQ(event.customDimensions,
                  (std::map<uint32_t, std::string>{{6, c.dimension6}, {7, ""}}));
        EXPECT_TRUE(m_log->hasLine(std::string("analytics event = InstallState / ") + c.action +
                                   " / 2.20.8.0"));
    }
}

// The first call saves the version, so the second call finds a match and sends no second event.
TEST_F(InstallStateTest, SecondCallReportsSameVersion) {
    auto store = AppSettings::instance();
    EXPECT_EQ(store->updateInstallState(), tandem::kInstallStateNew);
    EXPECT_EQ(store->updateInstallState(), tandem::kInstallStateSame);
    EXPECT_EQ(m_analytics->events().size(), 1u);
    EXPECT_EQ(store->settings().get("installed_version").string(), "2.20.8.0");
}

TEST_F(InstallStateTest, WithoutAReceiverNothingIsSentOrLogged) {
    base::setAnalyticsReceiver(nullptr);
    auto store = AppSettings::instance();
    EXPECT_EQ(store->updateInstallState(), tandem::kInstallStateNew);
    EXPECT_FALSE(m_log->anyLineHolds("analytics"));
}

TEST_F(InstallStateTest, FailedSaveStillReportsTheState) {
    auto store = AppSettings::instance();
    // The file is removed and replaced by a directory so that the save fails. The state is still
    // returned and the event is still sent.
    std::remove(dataPath("app_settings.json").c_str());
    ASSERT_EQ(mkdir(dataPath("app_settings.json").c_str(), 0755), 0);
    EXPECT_EQ(store->updateInstallState(), tandem::kInstallStateNew);
    EXPECT_TRUE(m_log->hasLine("AppSettings Failed to write app settings to file"));
    EXPECT_EQ(m_analytics->events().size(), 1u);
}

} // namespace

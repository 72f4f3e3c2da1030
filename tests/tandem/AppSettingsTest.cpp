// The settings store against its file "app_settings.json".
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>

#include "SettingsTestSupport.h"
#include "data/Json.h"
#include "support/Unprivileged.h"
#include "tandem/AppSettings.h"

using data::Var;

namespace {

using settings_test::SettingsTest;
using tandem::AppSettings;

bool looksLikeInstanceUuid(const std::string& text) {
    static const std::regex pattern(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(text, pattern);
}

class AppSettingsTest : public SettingsTest {
protected:
    Var fileSettings() const { return data::jsonToVar(readDataFile("app_settings.json")); }
};

TEST_F(AppSettingsTest, FirstStartWritesDefaultsWithAFreshIdentifier) {
    auto store = AppSettings::instance();
    EXPECT_EQ(store, AppSettings::instance());
    EXPECT_EQ(store->settingsPath(), dataPath("app_settings.json"));

    const Var saved = fileSettings();
    ASSERT_TRUE(saved.isDict());
    EXPECT_TRUE(looksLikeInstanceUuid(saved.get("instance_uuid").string()))
        << saved.get("instance_uuid").string();
    EXPECT_EQ(store->instanceUuid(), saved.get("instance_uuid").string());
    EXPECT_FALSE(saved.has("installed_version"));
    EXPECT_TRUE(saved.get("send_usage_data").boolean());
    EXPECT_TRUE(saved.get("start_agent_on_system_start").boolean());
    EXPECT_EQ(saved.get("proxy_setting").string(), "system");
    EXPECT_EQ(saved.get("proxy").get("exception").string(), "<local>");

    EXPECT_TRUE(m_log->hasLine("AppSettings No saved settings found"));
    EXPECT_TRUE(m_log->hasLine("AppSettings Saved app settings"));
    for (const auto& line : m_log->joinedLines())
        EXPECT_EQ(line.rfind("AppSettings ", 0), 0u) << line;

    // The file is written with CR LF line ends and one space per level.
    const std::string text = readDataFile("app_settings.json");
    EXPECT_NE(text.find("{\r\n \""), std::string::npos);
}

TEST_F(AppSettingsTest, LoadKeepsKnownKeysDropsOthersAndSwitchesDeviceStartOff) {
    writeDataFile("app_settings.json", fixture("app_settings_saved.json"));
    auto store = AppSettings::instance();
    EXPECT_TRUE(m_log->hasLine("AppSettings Loading app settings from disk"));

    const Var saved = fileSettings();
    ASSERT_TRUE(saved.isDict());
    EXPECT_EQ(saved.get("instance_uuid").string(), "kept-as-is");
    EXPECT_EQ(saved.get("installed_version").string(), "2.20.7.9");
    EXPECT_FALSE(saved.get("start_ot_on_device_connection").boolean());
    EXPECT_TRUE(saved.get("start_ot_on_device_connection").isBool());
    EXPECT_FALSE(saved.get("send_usage_data").boolean());
    EXPECT_FALSE(saved.get("start_agent_on_system_start").boolean());
    EXPECT_EQ(saved.get("tandem_photo_custom_destination").string(), "/home/u/Pictures/Phone");
    EXPECT_EQ(saved.get("proxy").get("port").integer(), 3128);
    EXPECT_FALSE(saved.has("colour"));
    EXPECT_FALSE(saved.get("proxy").has("user"));
    EXPECT_EQ(saved.memberCount(), 8u);
    EXPECT_EQ(store->instanceUuid(), "kept-as-is");
}

TEST_F(AppSettingsTest, UnusableFilesCountAsNoSavedSettings) {
    for (const char* content : {"[ ]", "[{\"send_usage_data\": false}]", "",
                                "{\"send_usage_data\": ", "\"text\"", "{\"a\": 1} x"}) {
        SCOPED_TRACE(content);
        restartSettings();
        m_log->clear();
        writeDataFile("app_settings.json", content);
        auto store = AppSettings::instance();
        EXPECT_TRUE(m_log->hasLine("AppSettings No saved settings found"));
        const Var saved = fileSettings();
        ASSERT_TRUE(saved.isDict());
        EXPECT_TRUE(saved.get("send_usage_data").boolean());
        EXPECT_TRUE(looksLikeInstanceUuid(saved.get("instance_uuid").string()));
    }
}

TEST_F(AppSettingsTest, DamagedFilesAreKeptAsideBeforeTheDefaultsReplaceThem) {
    const char* const damage[] = {"{\"send_usage_data\": ", "[1, 2]"};
    const char* const aside[] = {".damaged", ".damaged-2"};
    for (const char* content : damage) {
        restartSettings();
        writeDataFile("app_settings.json", content);
        auto store = AppSettings::instance();
        EXPECT_TRUE(fileSettings().get("send_usage_data").boolean());
    }
    for (size_t i = 0; i < std::size(damage); ++i)
        EXPECT_EQ(readDataFile(std::string("app_settings.json") + aside[i]), damage[i]);
}

TEST_F(AppSettingsTest, AnUnreadableFileIsLeftAloneAndNotWrittenOver) {
    writeDataFile("app_settings.json", R"({"send_usage_data": false})");
    ASSERT_TRUE(testsupport::giveToUnprivileged(root()));
    ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dataPath("app_settings.json").c_str(), 0), 0);
    // As an unprivileged user: permissions do not stop root.
    int status = testsupport::runUnprivileged(root(), [&] {
        auto store = AppSettings::instance();
        store->update(data::jsonToVar(std::string(R"({"send_usage_data": true})")));
        return m_log->hasLine("AppSettings Failed to write app settings to file") ? 0 : 1;
    });
    if (status == testsupport::kFolderUnreachable)
        GTEST_SKIP() << "the unprivileged user cannot reach the test's folder";
    EXPECT_EQ(status, 0);
    ::chmod(dataPath("app_settings.json").c_str(), 0600);
    EXPECT_EQ(readDataFile("app_settings.json"), R"({"send_usage_data": false})");
    EXPECT_FALSE(std::filesystem::exists(dataPath("app_settings.json.damaged")));
}

TEST_F(AppSettingsTest, FifosInPlaceOfTheDataFilesAreNotWaitedOn) {
    for (const char* name : {"app_settings.json", "ot-config.xml", "ot-pro-app-settings.xml"})
        ASSERT_EQ(::mkfifo(dataPath(name).c_str(), 0600), 0) << name;
    // In a child that an alarm ends, so that a reader that blocks fails the
    // test instead of hanging the suite.
    int status = testsupport::runInChild(
        [] {
            auto store = AppSettings::instance();
            return store->settings().isDict() && store->proSettings().isDict() ? 0 : 1;
        },
        false, 20);
    EXPECT_EQ(status, 0);
    struct stat info {};
    ASSERT_EQ(::lstat(dataPath("app_settings.json").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the settings file was replaced";
}

TEST_F(AppSettingsTest, EmptyIdentifierIsReplacedAndAnyOtherTextKept) {
    writeDataFile("app_settings.json", R"({"instance_uuid": "", "send_usage_data": false})");
    auto store = AppSettings::instance();
    const std::string fresh = store->instanceUuid();
    EXPECT_TRUE(looksLikeInstanceUuid(fresh)) << fresh;
    EXPECT_EQ(fileSettings().get("instance_uuid").string(), fresh);
    EXPECT_FALSE(fileSettings().get("send_usage_data").boolean());

    restartSettings();
    writeDataFile("app_settings.json", R"({"instance_uuid": "ABC"})");
    EXPECT_EQ(AppSettings::instance()->instanceUuid(), "ABC");
    EXPECT_EQ(fileSettings().get("instance_uuid").string(), "ABC");
}

TEST_F(AppSettingsTest, IdentifiersAreVersion4AndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 5; ++i) {
        restartSettings();
        std::remove(dataPath("app_settings.json").c_str());
        const std::string id = AppSettings::instance()->instanceUuid();
        EXPECT_TRUE(looksLikeInstanceUuid(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 5u);
}

TEST_F(AppSettingsTest, EveryReadSeesTheOtherProgramsWrite) {
    auto store = AppSettings::instance();
    ASSERT_FALSE(store->instanceUuid().empty());
    writeDataFile("app_settings.json",
                  R"({"instance_uuid": "other", "send_usage_data": false, "proxy_setting": "none",
                      "extra": 1})");
    m_log->clear();
    const Var copy = store->settings();
    EXPECT_EQ(m_log->joinedLines().front(), "AppSettings App settings requested");
    EXPECT_TRUE(m_log->hasLine("AppSettings Loading app settings from disk"));
    EXPECT_FALSE(copy.get("send_usage_data").boolean());
    EXPECT_EQ(copy.get("instance_uuid").string(), "other");
    EXPECT_EQ(store->proxySetting(), "none");
    EXPECT_FALSE(copy.has("extra"));
    // A read does not write; the identifier in memory follows the last read.
    EXPECT_NE(readDataFile("app_settings.json").find("extra"), std::string::npos);
    EXPECT_EQ(store->instanceUuid(), "other");
}

TEST_F(AppSettingsTest, UpdateMergesSavesAndResetsProxyWithoutSetting) {
    auto store = AppSettings::instance();
    store->update(data::jsonToVar(std::string(
        R"({"proxy_setting": "manual", "proxy": {"address": "p.localhost", "port": 8080},
            "tandem_photo_custom_destination": "/d", "start_ot_on_device_connection": true})")));
    Var saved = fileSettings();
    EXPECT_EQ(saved.get("proxy_setting").string(), "manual");
    EXPECT_EQ(saved.get("proxy").get("port").integer(), 8080);
    EXPECT_EQ(saved.get("tandem_photo_custom_destination").string(), "/d");
    EXPECT_FALSE(saved.get("start_ot_on_device_connection").boolean());

    store->update(data::jsonToVar(std::string(R"({"send_usage_data": false})")));
    saved = fileSettings();
    EXPECT_EQ(saved.get("proxy_setting").string(), "system");
    EXPECT_EQ(saved.get("proxy").get("address").string(), "");
    EXPECT_EQ(saved.get("tandem_photo_custom_destination").string(), "/d");
    EXPECT_FALSE(saved.get("send_usage_data").boolean());
}

struct ProxyCase {
    const char* update;
    const char* mode;
    const char* address;
    const char* port;
    const char* script;
};

TEST_F(AppSettingsTest, ProxyConfigurationByProxySetting) {
    const ProxyCase cases[] = {
        {R"({"proxy_setting": "manual", "proxy": {"address": "h.localhost", "port": 3128}})",
         "manual", "h.localhost", "3128", ""},
        {R"({"proxy_setting": "manual", "proxy": {"address": "h.localhost"}})", "manual",
         "h.localhost", "0", ""},
        {R"({"proxy_setting": "system"})", "auto", "", "", ""},
        {R"({"proxy_setting": "auto"})", "auto", "", "", ""},
        {R"({"proxy_setting": "scripturl", "proxy": {"scripturl": "http://pac.localhost/a.pac"}})",
         "manual", "", "", "http://pac.localhost/a.pac"},
        {R"({"proxy_setting": "none"})", "none", "", "", ""},
        {R"({"proxy_setting": "bogus"})", "auto", "", "", ""},
    };
    auto store = AppSettings::instance();
    for (const ProxyCase& c : cases) {
        SCOPED_TRACE(c.update);
        store->update(data::jsonToVar(std::string(c.update)));
        std::string mode = "unset";
        const Var config = store->proxyConfiguration(mode);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(config.memberCount(), 5u);
        for (const auto& [key, value] : config.dict())
            EXPECT_TRUE(value.isString()) << key;
        EXPECT_EQ(config.get("address").string(), c.address);
        EXPECT_EQ(config.get("port").string(), c.port);
        EXPECT_EQ(config.get("autoConfigScript").string(), c.script);
        EXPECT_EQ(config.get("userName").string(), "");
        EXPECT_EQ(config.get("password").string(), "");
    }
}

TEST_F(AppSettingsTest, WriteFailureIsLoggedAndMemoryKept) {
    auto store = AppSettings::instance();
    // Something that cannot be replaced by a file stands in the way.
    std::remove(dataPath("app_settings.json").c_str());
    ASSERT_EQ(mkdir(dataPath("app_settings.json").c_str(), 0755), 0);
    m_log->clear();
    store->update(data::jsonToVar(std::string(R"({"send_usage_data": false})")));
    EXPECT_TRUE(m_log->hasLine("AppSettings No saved settings found"));
    EXPECT_TRUE(m_log->hasLine("AppSettings Failed to write app settings to file"));
    EXPECT_FALSE(store->settings().get("send_usage_data").boolean());
}

TEST_F(AppSettingsTest, NoTemporaryFilesAreLeftBehind) {
    auto store = AppSettings::instance();
    for (int i = 0; i < 5; ++i)
        store->update(data::jsonToVar(std::string(R"({"send_usage_data": false})")));
    store->setOverrides(Var(Var::Dict));
    store->setProSettings(Var(Var::Dict));
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dataDir)) {
        if (entry.is_regular_file())
            names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"app_settings.json", "ot-config.xml",
                                            "ot-pro-app-settings.xml"}));
}

using AppSettingsDeathTest = AppSettingsTest;

class StderrLog : public base::GlobalLogReceiver {
public:
    void log(const std::string& tag, const std::string& text) override {
        std::fprintf(stderr, "%s %s\n", tag.c_str(), text.c_str());
    }
};

TEST_F(AppSettingsDeathTest, SecondInstanceInOneProcessStopsTheProcess) {
    auto first = AppSettings::instance();
    EXPECT_DEATH(
        {
            auto log = std::make_shared<StderrLog>();
            base::setGlobalLogReceiver(log);
            m_settingsScope->dropInstanceKeepingGuard();
            AppSettings::instance();
        },
        "AppSettings ERROR TWO APP SETTINGS IN SAME PROCESS");
    // The guard is still set in this process; the first instance keeps working.
    EXPECT_FALSE(first->instanceUuid().empty());
}

} // namespace

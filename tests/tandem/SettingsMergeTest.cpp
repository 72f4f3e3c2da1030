// Merge rules of the settings object, key by key, without files.
#include <gtest/gtest.h>

#include <string>

#include "data/Json.h"
#include "tandem/SettingsMerge.h"

using data::Var;

namespace {

using tandem::defaultSettings;
using tandem::mergeSettings;

struct MergeCase {
    const char* name;
    const char* incoming;  // JSON object merged into the defaults
    const char* expected;  // JSON object: members that must equal these after the merge
    const char* absentKey; // a key that must not be present afterwards (or nullptr)
};

const MergeCase kCases[] = {
    {"StartOnDeviceConnectionTrueStoredFalse", R"({"start_ot_on_device_connection": true})",
     R"({"start_ot_on_device_connection": false})", nullptr},
    {"BooleansCopied", R"({"start_agent_on_system_start": false, "send_usage_data": false})",
     R"({"start_agent_on_system_start": false, "send_usage_data": false})", nullptr},
    {"WrongTypesSkipped",
     R"({"send_usage_data": "false", "start_agent_on_system_start": 0,
         "tandem_photo_custom_destination": 5, "installed_version": 2})",
     R"({"send_usage_data": true, "start_agent_on_system_start": true,
         "tandem_photo_custom_destination": ""})",
     "installed_version"},
    {"DestinationEmptyAllowed", R"({"tandem_photo_custom_destination": ""})",
     R"({"tandem_photo_custom_destination": ""})", nullptr},
    {"DestinationCopied", R"({"tandem_photo_custom_destination": "/x/y"})",
     R"({"tandem_photo_custom_destination": "/x/y"})", nullptr},
    {"EmptyIdentifierNotCopied", R"({"instance_uuid": ""})", "{}", "instance_uuid"},
    {"AnyIdentifierTextCopied", R"({"instance_uuid": "not a uuid at all"})",
     R"({"instance_uuid": "not a uuid at all"})", nullptr},
    {"UnknownKeysDropped", R"({"colour": "blue", "proxy_setting": "none"})",
     R"({"proxy_setting": "none"})", "colour"},
    {"ProxySettingCaseDiffersIsSystem",
     R"({"proxy_setting": "Manual", "proxy": {"address": "h", "port": 8080}})",
     R"({"proxy_setting": "system",
         "proxy": {"address": "", "port": 0, "exception": "<local>", "scripturl": ""}})",
     nullptr},
    {"ProxySettingNotTextIsSystem", R"({"proxy_setting": 1})", R"({"proxy_setting": "system"})",
     nullptr},
    {"ManualCopiesAddressPortException",
     R"({"proxy_setting": "manual",
         "proxy": {"address": "proxy.localhost", "port": 8080, "exception": "*.lan",
                   "scripturl": "http://s"}})",
     R"({"proxy_setting": "manual",
         "proxy": {"address": "proxy.localhost", "port": 8080, "exception": "*.lan",
                   "scripturl": ""}})",
     nullptr},
    {"ManualPortLimits", R"({"proxy_setting": "manual", "proxy": {"port": 65535}})",
     R"({"proxy": {"address": "", "port": 65535, "exception": "<local>", "scripturl": ""}})",
     nullptr},
    {"ManualPort65536", R"({"proxy_setting": "manual", "proxy": {"port": 65536}})",
     R"({"proxy": {"address": "", "port": 0, "exception": "<local>", "scripturl": ""}})", nullptr},
    {"ManualPortZero", R"({"proxy_setting": "manual", "proxy": {"port": 0}})",
     R"({"proxy": {"address": "", "port": 0, "exception": "<local>", "scripturl": ""}})", nullptr},
    {"ManualPortNegative", R"({"proxy_setting": "manual", "proxy": {"port": -80}})",
     R"({"proxy": {"address": "", "port": 0, "exception": "<local>", "scripturl": ""}})", nullptr},
    {"ManualPortAsText", R"({"proxy_setting": "manual", "proxy": {"port": "8080"}})",
     R"({"proxy": {"address": "", "port": 0, "exception": "<local>", "scripturl": ""}})", nullptr},
    {"ManualPortReal", R"({"proxy_setting": "manual", "proxy": {"port": 8080.5}})",
     R"({"proxy": {"address": "", "port": 0, "exception": "<local>", "scripturl": ""}})", nullptr},
    {"AutoWithFullProxyGetsDefaults",
     R"({"proxy_setting": "auto",
         "proxy": {"address": "a", "port": 1, "exception": "e", "scripturl": "s"}})",
     R"({"proxy_setting": "auto",
         "proxy": {"address": "", "port": 0, "exception": "<local>", "scripturl": ""}})",
     nullptr},
    {"ScriptUrlCopiesOnlyScript",
     R"({"proxy_setting": "scripturl",
         "proxy": {"address": "a", "port": 1, "scripturl": "http://pac.localhost/p.pac"}})",
     R"({"proxy_setting": "scripturl",
         "proxy": {"address": "", "port": 0, "exception": "<local>",
                   "scripturl": "http://pac.localhost/p.pac"}})",
     nullptr},
    {"ProxyNotAnObject", R"({"proxy_setting": "manual", "proxy": ["a", 1]})",
     R"({"proxy_setting": "manual",
         "proxy": {"address": "", "port": 0, "exception": "<local>", "scripturl": ""}})",
     nullptr},
    {"UnknownProxyKeysDropped",
     R"({"proxy_setting": "manual", "proxy": {"user": "u", "address": "a"}})",
     R"({"proxy": {"address": "a", "port": 0, "exception": "<local>", "scripturl": ""}})", nullptr},
};

class MergeTable : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeTable, MergesIntoDefaults) {
    const MergeCase& c = GetParam();
    const Var incoming = data::jsonToVar(std::string(c.incoming));
    ASSERT_TRUE(incoming.isDict()) << c.incoming;
    const Var expected = data::jsonToVar(std::string(c.expected));
    ASSERT_TRUE(expected.isDict()) << c.expected;

    Var settings = defaultSettings();
    mergeSettings(settings, incoming);
    for (const auto& [key, value] : expected.dict())
        EXPECT_EQ(data::varToJsonText(settings.get(key)), data::varToJsonText(value)) << key;
    if (c.absentKey) {
        EXPECT_FALSE(settings.has(c.absentKey));
    }

    // Only the known keys survive, with their types.
    for (const auto& [key, value] : settings.dict()) {
        EXPECT_TRUE(key == "instance_uuid" || key == "installed_version" ||
                    key == "tandem_photo_custom_destination" ||
                    key == "start_ot_on_device_connection" ||
                    key == "start_agent_on_system_start" || key == "send_usage_data" ||
                    key == "proxy_setting" || key == "proxy")
            << key;
    }
    EXPECT_EQ(settings.get("proxy").memberCount(), 4u);
    EXPECT_TRUE(settings.get("proxy").get("port").isInteger());
}

INSTANTIATE_TEST_SUITE_P(Settings, MergeTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsMerge, DefaultsAreTheDocumentedOnes) {
    const Var settings = defaultSettings();
    EXPECT_EQ(data::varToJsonText(settings), data::varToJsonText(data::jsonToVar(std::string(R"({
        "tandem_photo_custom_destination": "",
        "start_ot_on_device_connection": false,
        "start_agent_on_system_start": true,
        "send_usage_data": true,
        "proxy_setting": "system",
        "proxy": {"address": "", "port": 0, "exception": "<local>", "scripturl": ""}})"))));
}

TEST(SettingsMerge, MissingProxySettingResetsAStoredManualProxy) {
    Var settings = defaultSettings();
    mergeSettings(settings,
                  data::jsonToVar(std::string(
                      R"({"proxy_setting": "manual", "proxy": {"address": "h", "port": 3128}})")));
    ASSERT_EQ(settings.get("proxy_setting").string(), "manual");

    mergeSettings(settings, data::jsonToVar(std::string(R"({"send_usage_data": false})")));
    EXPECT_EQ(settings.get("proxy_setting").string(), "system");
    EXPECT_EQ(settings.get("proxy").get("address").string(), "");
    EXPECT_EQ(settings.get("proxy").get("port").integer(), 0);
    // Keys the update does not mention keep their stored values.
    EXPECT_FALSE(settings.get("send_usage_data").boolean());
}

TEST(SettingsMerge, NonObjectIncomingKeepsValuesButResetsProxy) {
    Var settings = defaultSettings();
    settings.member("send_usage_data") = false;
    mergeSettings(settings, data::jsonToVar(std::string("[1, 2]")));
    EXPECT_FALSE(settings.get("send_usage_data").boolean());
    EXPECT_EQ(settings.get("proxy_setting").string(), "system");
}

} // namespace

// "ot-config.xml": reading, skeleton completion, queries and overrides.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "SettingsTestSupport.h"
#include "tandem/AppSettings.h"
#include "tandem/ConfigurationFile.h"
#include "xml/XmlToVar.h"

using data::Var;

namespace {

using settings_test::SettingsTest;
using tandem::AppSettings;

class ConfigurationFileTest : public SettingsTest {
protected:
    // Parses the file on disk rather than asking the store, so tests can compare what was written
    // with what is held in memory.
    Var fileConfig() const { return xml::xmlToVar(readDataFile("ot-config.xml")); }

    // Builds {"config": {section: {element: text}}}. A section named twice is merged into one
    // dict, because it is turned into a dict only the first time it appears.
    static Var
    overrides(std::initializer_list<std::tuple<const char*, const char*, const char*>> items) {
        Var values(Var::Dict);
        Var& config = values.member("config");
        config = Var(Var::Dict);
        for (const auto& [section, element, text] : items) {
            Var& s = config.member(section);
            if (!s.isDict())
                s = Var(Var::Dict);
            s.member(element) = text;
        }
        return values;
    }

    static std::string text(const Var& tree, const char* section, const char* element) {
        return tree.get("config").get(section).get(element).string();
    }
};

// Walks the 18 entries of the element table and requires each one to be present as a string. The
// count check catches a table that grew or shrank.
void expectFullSkeleton(const Var& tree) {
    size_t count = 0;
    const tandem::ConfigElement* elements = tandem::configElements(count);
    ASSERT_EQ(count, 18u);
    for (size_t i = 0; i < count; ++i) {
        const Var& value = tree.get("config").get(elements[i].section).get(elements[i].element);
        EXPECT_TRUE(value.isString()) << elements[i].section << "/" << elements[i].element;
    }
}

TEST_F(ConfigurationFileTest, NoFileMeansNoConfiguration) {
    auto store = AppSettings::instance();
    EXPECT_FALSE(store->hasConfiguration());
    EXPECT_TRUE(store->configuration().isNull());
    EXPECT_FALSE(store->startupModeActive());
    EXPECT_TRUE(store->deviceUpdateLibConfig().isNull());
    EXPECT_TRUE(store->autoUpdateConfig().isNull());
    EXPECT_TRUE(store->remoteFeaturesConfig().isNull());
    // Reading does not create the file.
    EXPECT_FALSE(std::filesystem::exists(dataPath("ot-config.xml")));
}

TEST_F(ConfigurationFileTest, MalformedOrEmptyFileMeansNoConfiguration) {
    // The contents are empty, mismatched tags, plain text and two roots. restartSettings makes
    // each one be read afresh.
    for (const char* content : {"", "<config><server>x</config>", "not xml", "<a/><b/>"}) {
        SCOPED_TRACE(content);
        restartSettings();
        writeDataFile("ot-config.xml", content);
        auto store = AppSettings::instance();
        EXPECT_FALSE(store->hasConfiguration());
        EXPECT_FALSE(store->startupModeActive());
        // The unreadable file is left as it is.
        EXPECT_EQ(readDataFile("ot-config.xml"), content);
    }
}

TEST_F(ConfigurationFileTest, RootOnlyIsCompletedAndTheOverrideWritePutsTheSkeletonOnDisk) {
    writeDataFile("ot-config.xml", fixture("ot-config-root-only.xml"));
    auto store = AppSettings::instance();
    ASSERT_TRUE(store->hasConfiguration());
    const Var tree = store->configuration();
    expectFullSkeleton(tree);
    EXPECT_EQ(text(tree, "update-engine", "server"), "");
    // Completion does not add an auto-update section.
    EXPECT_FALSE(tree.get("config").has("auto-update"));
    // Completion happens in memory only.
    EXPECT_EQ(readDataFile("ot-config.xml"), fixture("ot-config-root-only.xml"));

    // Even an empty override triggers a save, and that save writes the completed tree. The
    // comparison goes through XML text on both sides, so only the text form has to match.
    store->setOverrides(Var(Var::Dict));
    EXPECT_TRUE(m_log->hasLine("AppSettings Saved config overrides"));
    const Var onDisk = fileConfig();
    expectFullSkeleton(onDisk);
    EXPECT_EQ(onDisk, xml::xmlToVar(xml::varToXmlText(tree)));
    const std::string written = readDataFile("ot-config.xml");
    // rfind at position 0 works as a starts-with test for the declaration, the root and a
    // tab-indented first child.
    EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n\t<", 0), 0u)
        << written;
}

TEST_F(ConfigurationFileTest, PartialFileKeepsWhatIsPresentAndFillsTheRest) {
    writeDataFile("ot-config.xml", fixture("ot-config-partial.xml"));
    auto store = AppSettings::instance();
    const Var tree = store->configuration();
    expectFullSkeleton(tree);
    EXPECT_EQ(text(tree, "update-engine", "server"), "stage");
    EXPECT_EQ(text(tree, "update-engine", "local-note"), "kept");
    EXPECT_EQ(text(tree, "device-support", "device-list"), "");
    EXPECT_TRUE(store->startupModeActive());

    // Only fuas-server and app-cert-type come back, even though the completed tree holds strings
    // for the other skeleton elements.
    const Var lib = store->deviceUpdateLibConfig();
    ASSERT_TRUE(lib.isDict());
    EXPECT_FALSE(lib.has("uep-server"));
    EXPECT_FALSE(lib.has("build-variant"));
    EXPECT_FALSE(lib.has("groups"));
    EXPECT_EQ(lib.get("fuas-server").string(), "systest");
    EXPECT_EQ(lib.get("app-cert-type").string(), "test");
    EXPECT_EQ(lib.memberCount(), 2u);

    const Var autoUpdate = store->autoUpdateConfig();
    ASSERT_TRUE(autoUpdate.isDict());
    EXPECT_EQ(autoUpdate.get("server").string(), "https://au.localhost");
    const Var remote = store->remoteFeaturesConfig();
    ASSERT_TRUE(remote.isDict());
    EXPECT_EQ(remote.memberCount(), 0u);
}

TEST_F(ConfigurationFileTest, StartupModeActiveByValue) {
    // "Skip" counts as active while "skip" does not, so the match is case-sensitive. An empty or
    // absent startupMode is inactive.
    const std::pair<const char*, bool> cases[] = {
        {"<startupMode>skip</startupMode>", false}, {"<startupMode>ask</startupMode>", true},
        {"<startupMode>auto</startupMode>", true},  {"<startupMode/>", false},
        {"<startupMode>Skip</startupMode>", true},  {"", false},
    };
    for (const auto& [element, active] : cases) {
        SCOPED_TRACE(element);
        restartSettings();
        writeDataFile("ot-config.xml",
                      std::string("<config><pro-settings>") + element + "</pro-settings></config>");
        EXPECT_EQ(AppSettings::instance()->startupModeActive(), active);
    }
}

TEST_F(ConfigurationFileTest, OverridesTakeOnlyAcceptedValues) {
    writeDataFile("ot-config.xml", fixture("ot-config-partial.xml"));
    auto store = AppSettings::instance();
    // Rejected values leave the earlier value, or an empty string: "Production" (capitalised),
    // customization "test", "fromDevice", "yes " (trailing space), the username and the
    // auto-update server are all refused.
    store->setOverrides(overrides({
        {"update-engine", "server", "Production"},
        {"update-engine", "fallback-login", "commercial"},
        {"update-engine", "customization", "test"},
        {"update-engine", "disable-version-check", "yes"},
        {"device-support", "device-list", "verification"},
        {"device-update-lib", "uep-server", "systest"},
        {"device-update-lib", "build-variant", "userdebug"},
        {"device-update-lib", "app-cert-type", "fromDevice"},
        {"device-repair", "enable-keep-userdata", "no"},
        {"orbela-transfer", "save-debug-data", "yes "},
        {"pro-settings", "startupMode", "auto"},
        {"pro-settings", "username", "someone"},
        {"auto-update", "server", "https://other.localhost"},
    }));
    // The same expectations are checked against memory and against the file, so the write stores
    // exactly what memory holds.
    for (const Var& tree : {store->configuration(), fileConfig()}) {
        EXPECT_EQ(text(tree, "update-engine", "server"), "stage");
        EXPECT_EQ(text(tree, "update-engine", "fallback-login"), "commercial");
        EXPECT_EQ(text(tree, "update-engine", "customization"), "");
        EXPECT_EQ(text(tree, "update-engine", "disable-version-check"), "yes");
        EXPECT_EQ(text(tree, "device-support", "device-list"), "verification");
        EXPECT_EQ(text(tree, "device-update-lib", "uep-server"), "systest");
        EXPECT_EQ(text(tree, "device-update-lib", "build-variant"), "userdebug");
        EXPECT_EQ(text(tree, "device-update-lib", "app-cert-type"), "test");
        EXPECT_EQ(text(tree, "device-repair", "enable-keep-userdata"), "no");
        EXPECT_EQ(text(tree, "orbela-transfer", "save-debug-data"), "");
        EXPECT_EQ(text(tree, "pro-settings", "startupMode"), "auto");
        EXPECT_EQ(text(tree, "pro-settings", "username"), "");
        EXPECT_EQ(text(tree, "auto-update", "server"), "https://au.localhost");
        // Elements outside the table, such as local-note, survive an override.
        EXPECT_EQ(text(tree, "update-engine", "local-note"), "kept");
        // Not mentioned: "groups" is emptied.
        EXPECT_EQ(text(tree, "device-update-lib", "groups"), "");
    }
}

TEST_F(ConfigurationFileTest, GroupsTakeAnyTextIncludingEmpty) {
    writeDataFile("ot-config.xml", fixture("ot-config-partial.xml"));
    auto store = AppSettings::instance();
    // The texts include XML special characters and an empty string. Each has to round-trip
    // unchanged through memory and the file.
    for (const char* groups : {"alpha, beta & <gamma>", "", "x"}) {
        store->setOverrides(overrides({{"device-update-lib", "groups", groups}}));
        EXPECT_EQ(text(store->configuration(), "device-update-lib", "groups"), groups);
        EXPECT_EQ(text(fileConfig(), "device-update-lib", "groups"), groups);
    }
}

// Without a file, no skeleton is added. The written tree holds only the paths that were set plus
// an empty groups, and the rejected "bogus" uep-server is dropped.
TEST_F(ConfigurationFileTest, OverridesWithoutAFileWriteExactlyThePathsSet) {
    auto store = AppSettings::instance();
    ASSERT_FALSE(store->hasConfiguration());
    store->setOverrides(overrides({{"update-engine", "server", "production"},
                                   {"device-update-lib", "uep-server", "bogus"},
                                   {"pro-settings", "startupMode", "ask"}}));
    Var expected(Var::Dict);
    Var& config = expected.member("config") = Var(Var::Dict);
    (config.member("update-engine") = Var(Var::Dict)).member("server") = "production";
    (config.member("pro-settings") = Var(Var::Dict)).member("startupMode") = "ask";
    (config.member("device-update-lib") = Var(Var::Dict)).member("groups") = "";
    const Var onDisk = fileConfig();
    EXPECT_EQ(xml::varToXmlText(onDisk), xml::varToXmlText(expected));
    EXPECT_EQ(xml::varToXmlText(store->configuration()), xml::varToXmlText(expected));
    EXPECT_TRUE(store->hasConfiguration());
    // Once the write has stored startupMode "ask", the mode reads as active.
    EXPECT_TRUE(store->startupModeActive());
}

TEST_F(ConfigurationFileTest, FailedWriteIsLoggedAndMemoryHoldsTheOverride) {
    // A directory at the file's path makes the write fail.
    ASSERT_EQ(mkdir(dataPath("ot-config.xml").c_str(), 0755), 0);
    auto store = AppSettings::instance();
    EXPECT_FALSE(store->hasConfiguration());
    store->setOverrides(overrides({{"update-engine", "server", "stage"}}));
    EXPECT_TRUE(m_log->hasLine("AppSettings Failed to write config overrides to file"));
    EXPECT_EQ(text(store->configuration(), "update-engine", "server"), "stage");
}

} // namespace

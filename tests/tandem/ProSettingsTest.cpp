// "ot-pro-app-settings.xml": the pro-mode login.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "SettingsTestSupport.h"
#include "tandem/AppSettings.h"
#include "xml/XmlToVar.h"

using data::Var;

namespace {

using settings_test::SettingsTest;
using tandem::AppSettings;

class ProSettingsTest : public SettingsTest {
protected:
    // Builds a tree with a pro-settings dictionary of username and password, adding startupMode
    // only when mode is non-null.
    static Var login(const char* user, const char* password, const char* mode) {
        Var values(Var::Dict);
        Var& pro = values.member("pro-settings") = Var(Var::Dict);
        pro.member("username") = user;
        pro.member("password") = password;
        if (mode)
            pro.member("startupMode") = mode;
        return values;
    }
    // Parses the stored file back into a tree to check what actually reached disk.
    Var fileTree() const { return xml::xmlToVar(readDataFile("ot-pro-app-settings.xml")); }
    // Masks st_mode with 07777 to keep only the permission bits, so the result compares directly
    // with 0600.
    mode_t fileMode() const {
        struct stat info {};
        EXPECT_EQ(stat(dataPath("ot-pro-app-settings.xml").c_str(), &info), 0);
        return info.st_mode & 07777;
    }
    // Neither login text may appear in any captured log line.
    void expectNoSecretLogged() {
        EXPECT_FALSE(m_log->anyLineHolds("user-name-1"));
        EXPECT_FALSE(m_log->anyLineHolds("pass-word-1"));
    }
};

// For ask, skip, a capitalised Auto and no mode, the file gets empty username and password while
// proSettings still returns the login; only lower-case auto, tested below, writes it.
TEST_F(ProSettingsTest, AskKeepsTheLoginInMemoryOnly) {
    auto store = AppSettings::instance();
    for (const char* mode : {"ask", "skip", "Auto", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(mode ? mode : "(none)");
        // Cleared each round, so hasLine sees only this round's save.
        m_log->clear();
        store->setProSettings(login("user-name-1", "pass-word-1", mode));
        EXPECT_TRUE(m_log->hasLine("AppSettings Saved pro app settings"));
        const Var inFile = fileTree();
        ASSERT_TRUE(inFile.get("pro-settings").isDict());
        EXPECT_TRUE(inFile.get("pro-settings").get("username").isString());
        EXPECT_EQ(inFile.get("pro-settings").get("username").string(), "");
        EXPECT_EQ(inFile.get("pro-settings").get("password").string(), "");
        // Searches the raw text too, so the password appears nowhere in the file, not only outside
        // the password element.
        EXPECT_EQ(readDataFile("ot-pro-app-settings.xml").find("pass-word-1"), std::string::npos);
        const Var held = store->proSettings();
        EXPECT_EQ(held.get("pro-settings").get("username").string(), "user-name-1");
        EXPECT_EQ(held.get("pro-settings").get("password").string(), "pass-word-1");
        EXPECT_EQ(fileMode(), 0600u);
        expectNoSecretLogged();
    }
}

// A file that already exists with mode 0644 must end up 0600 after the save.
TEST_F(ProSettingsTest, AutoWritesTheLoginToAnOwnerOnlyFile) {
    // An older, world-readable file is replaced by an owner-only one.
    writeDataFile("ot-pro-app-settings.xml", "<pro-settings/>");
    chmod(dataPath("ot-pro-app-settings.xml").c_str(), 0644);
    auto store = AppSettings::instance();
    store->setProSettings(login("user-name-1", "pass-word-1", "auto"));
    const Var inFile = fileTree();
    EXPECT_EQ(inFile.get("pro-settings").get("username").string(), "user-name-1");
    EXPECT_EQ(inFile.get("pro-settings").get("password").string(), "pass-word-1");
    EXPECT_EQ(fileMode(), 0600u);
    EXPECT_TRUE(m_log->hasLine("AppSettings Saved pro app settings"));
    expectNoSecretLogged();

    // The next start reads it back.
    restartSettings();
    const Var held = AppSettings::instance()->proSettings();
    EXPECT_EQ(held.get("pro-settings").get("username").string(), "user-name-1");
    EXPECT_EQ(held.get("pro-settings").get("password").string(), "pass-word-1");
    expectNoSecretLogged();
}

// Missing, empty, wrong-root, text-only, duplicate-username and broken files all give empty
// strings; only a single username element is taken, leaving the password empty.
TEST_F(ProSettingsTest, ReadingNormalisesWhatIsOnDisk) {
    struct Case {
        const char* content;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {nullptr, "", ""},
        {"", "", ""},
        {"<other><username>u</username></other>", "", ""},
        {"<pro-settings>text only</pro-settings>", "", ""},
        {"<pro-settings><username>a</username><username>b</username></pro-settings>", "", ""},
        {"<pro-settings><username>u</username></pro-settings>", "u", ""},
        {"broken <xml", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no file)");
        // Restarts before removing the file, so each round reads from disk instead of reusing an
        // earlier round's values.
        restartSettings();
        std::remove(dataPath("ot-pro-app-settings.xml").c_str());
        if (c.content)
            writeDataFile("ot-pro-app-settings.xml", c.content);
        const Var held = AppSettings::instance()->proSettings();
        // Whatever the file holds, the result has a pro-settings dictionary whose two fields are
        // strings.
        ASSERT_TRUE(held.get("pro-settings").isDict());
        EXPECT_TRUE(held.get("pro-settings").get("username").isString());
        EXPECT_TRUE(held.get("pro-settings").get("password").isString());
        EXPECT_EQ(held.get("pro-settings").get("username").string(), c.user);
        EXPECT_EQ(held.get("pro-settings").get("password").string(), c.password);
    }
}

// A stored login is read back but must not show up in the log.
TEST_F(ProSettingsTest, FixtureLoginIsRead) {
    writeDataFile("ot-pro-app-settings.xml", fixture("ot-pro-app-settings.xml"));
    const Var held = AppSettings::instance()->proSettings();
    EXPECT_EQ(held.get("pro-settings").get("username").string(), "stored-user");
    EXPECT_EQ(held.get("pro-settings").get("password").string(), "stored-secret");
    EXPECT_FALSE(m_log->anyLineHolds("stored-user"));
    EXPECT_FALSE(m_log->anyLineHolds("stored-secret"));
}

// A numeric username and a missing password are both held as empty strings, and the file still
// gets a string username.
TEST_F(ProSettingsTest, MissingLoginTextsAreStoredEmpty) {
    auto store = AppSettings::instance();
    Var values(Var::Dict);
    Var& pro = values.member("pro-settings") = Var(Var::Dict);
    pro.member("username") = 42;
    pro.member("startupMode") = "auto";
    store->setProSettings(values);
    const Var held = store->proSettings();
    EXPECT_EQ(held.get("pro-settings").get("username").string(), "");
    EXPECT_EQ(held.get("pro-settings").get("password").string(), "");
    EXPECT_TRUE(fileTree().get("pro-settings").get("username").isString());
}

TEST_F(ProSettingsTest, FailedWriteIsLogged) {
    // A directory at the file's path makes the write fail; the failure is logged while the login
    // stays set in memory.
    ASSERT_EQ(mkdir(dataPath("ot-pro-app-settings.xml").c_str(), 0700), 0);
    auto store = AppSettings::instance();
    store->setProSettings(login("user-name-1", "pass-word-1", "auto"));
    EXPECT_TRUE(m_log->hasLine("AppSettings Failed to write pro app settings to file"));
    EXPECT_EQ(store->proSettings().get("pro-settings").get("username").string(), "user-name-1");
    expectNoSecretLogged();
}

} // namespace

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TempHome.h"
#include "base/ApplicationPath.h"
#include "support/LogCapture.h"
#include "support/Platform.h"
#include "sys/Bundle.h"
#include "sys/UserDirs.h"

using namespace base;

class ApplicationPathTest : public TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        m_log = testsupport::LogCapture::linesOnly();
        m_bundle = root() + "/Apps/Orbela Tandem Agent.app";
        boost::filesystem::create_directories(m_bundle + "/Contents/MacOS");
        testsupport::changePlatform(m_platformScope,
                                    [&](sys::PlatformContext& c) { c.mainBundlePath = m_bundle; });
    }
    void TearDown() override {
        m_platformScope.reset();
        TempHome::TearDown();
    }
    std::shared_ptr<testsupport::LogCapture> m_log;
    std::string m_bundle;
    testsupport::PlatformScope m_platformScope;
};

TEST_F(ApplicationPathTest, EveryKindMapsToItsFolderAndIsCreated) {
    const std::string data = home() + "/.local/share/Tavo/Orbela Tandem";
    const std::pair<int, std::string> cases[] = {
        {kPathTemporary, tmp() + "/com.tavomobile.Orbela-Tandem"},
        {kPathPictures, home() + "/Pictures"},
        {kPathMusic, home() + "/Music"},
        {kPathResources, m_bundle + "/Contents/Resources/resources"},
        {kPathLocales, m_bundle + "/Contents/Resources/locales"},
        {kPathHome, home()},
        {kPathDocuments, home() + "/Documents"},
        {kPathBundle, m_bundle},
        {kPathData, data},
        {kPathBackups, data + "/Backups"},
        {kPathLogs, home() + "/.local/state/Tavo/Orbela Tandem/logs"},
        {kPathApplicationSupport, home() + "/.local/share"},
        {kPathDeviceBackups, home() + "/.local/share/MobileSync/Backup"},
        {kPathWebUI, m_bundle + "/Contents/Resources/webui/dist"},
        {kPathDesktop, home() + "/Desktop"},
    };
    for (const auto& [kind, expected] : cases) {
        EXPECT_EQ(applicationPath(kind), expected) << kind;
        EXPECT_TRUE(isDir(expected)) << kind;
    }
    EXPECT_EQ(cacheFolder(), home() + "/.cache/Tavo/Orbela Tandem");
    EXPECT_TRUE(isDir(home() + "/.cache/Tavo/Orbela Tandem"));
    EXPECT_FALSE(exists(home() + "/Documents/Tavo")) << "the user's documents are theirs";
    EXPECT_TRUE(m_log->lines().empty());
}

TEST_F(ApplicationPathTest, ProductFoldersAreTheUsersAlone) {
    applicationPath(kPathData);
    applicationPath(kPathLogs);
    cacheFolder();
    for (const char* folder :
         {"/.local/share/Tavo", "/.local/share/Tavo/Orbela Tandem", "/.local/state",
          "/.local/state/Tavo/Orbela Tandem/logs", "/.cache", "/.cache/Tavo/Orbela Tandem"}) {
        struct stat info {};
        ASSERT_EQ(::stat((home() + folder).c_str(), &info), 0) << folder;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
}

TEST_F(ApplicationPathTest, FollowsXdgBaseDirectoriesButNotRelativeOrEmptyOnes) {
    const std::string product = "/Tavo/Orbela Tandem";
    struct Case {
        std::string dataHome, stateHome, cacheHome; // the variables' values
        std::string data, logs, cache;              // the folders expected
    };
    const Case cases[] = {
        {root() + "/d/", root() + "/s", root() + "/c", root() + "/d" + product,
         root() + "/s" + product + "/logs", root() + "/c" + product},
        {"relative/d", "relative/s", "relative/c", home() + "/.local/share" + product,
         home() + "/.local/state" + product + "/logs", home() + "/.cache" + product},
        {"", "", "", home() + "/.local/share" + product,
         home() + "/.local/state" + product + "/logs", home() + "/.cache" + product},
    };
    for (const Case& c : cases) {
        setenv("XDG_DATA_HOME", c.dataHome.c_str(), 1);
        setenv("XDG_STATE_HOME", c.stateHome.c_str(), 1);
        setenv("XDG_CACHE_HOME", c.cacheHome.c_str(), 1);
        EXPECT_EQ(applicationPath(kPathData), c.data) << c.dataHome;
        EXPECT_EQ(applicationPath(kPathLogs), c.logs) << c.stateHome;
        EXPECT_EQ(cacheFolder(), c.cache) << c.cacheHome;
    }
    EXPECT_FALSE(exists("relative")) << "a relative value names no folder";
}

TEST_F(ApplicationPathTest, LogsKindOnFreshAccountCreatesParents) {
    EXPECT_FALSE(exists(home() + "/.local"));
    EXPECT_EQ(applicationPath(kPathLogs), home() + "/.local/state/Tavo/Orbela Tandem/logs");
    EXPECT_TRUE(isDir(home() + "/.local/state/Tavo/Orbela Tandem/logs"));
}

TEST_F(ApplicationPathTest, RegularFileInPlaceIsReturnedAndLogged) {
    writeText(home() + "/.local/state/Tavo/Orbela Tandem/logs", "not a folder");
    EXPECT_EQ(applicationPath(kPathLogs), home() + "/.local/state/Tavo/Orbela Tandem/logs");
    EXPECT_TRUE(m_log->has("CREATEDIR", "Failed"));
}

TEST_F(ApplicationPathTest, FollowsXdgUserDirectories) {
    writeText(home() + "/.config/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                                  "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                                  "XDG_DESKTOP_DIR=\"" +
                                                      root() +
                                                      "/Schreibtisch/\"\n"
                                                      "XDG_MUSIC_DIR=\"relative/ignored\"\n");
    EXPECT_EQ(applicationPath(kPathDocuments), home() + "/Dokumente");
    EXPECT_EQ(applicationPath(kPathDesktop), root() + "/Schreibtisch");
    EXPECT_EQ(applicationPath(kPathMusic), home() + "/Music");
    // Read at each call.
    setenv("XDG_DATA_HOME", (root() + "/data").c_str(), 1);
    EXPECT_EQ(applicationPath(kPathApplicationSupport), root() + "/data");
}

TEST(BundleTest, EnclosingBundleIsTheInnermostAppFolder) {
    const std::pair<std::string, std::string> cases[] = {
        {"/A/Orbela Tandem Agent.app/Contents/MacOS/Orbela Tandem Agent",
         "/A/Orbela Tandem Agent.app"},
        {"/A/Desk.app/Contents/Library/LoginItems/Agent.app/Contents/MacOS/Agent",
         "/A/Desk.app/Contents/Library/LoginItems/Agent.app"},
        {"/A/X.app", "/A/X.app"},
        {"/A/X.app/", "/A/X.app"},
        {"/usr/bin/tool", ""},
        {"/A/.app/Contents/MacOS/x", ""},
        {"/A/X.apple/Contents/x", ""},
        {"/A/X.app/Resources/x", ""},
    };
    for (const auto& [path, bundle] : cases)
        EXPECT_EQ(sys::enclosingBundle(path), bundle) << path;
}

TEST(BundleTest, MainBundleDefaultsToExecutableFolderAndCanBeSet) {
    std::string fallback;
    {
        sys::ScopedPlatformContext system(sys::PlatformContext::fromSystem());
        fallback = sys::mainBundlePath();
    }
    EXPECT_FALSE(fallback.empty());
    EXPECT_TRUE(boost::filesystem::exists(fallback + "/test_base")) << fallback;
    {
        sys::ScopedPlatformContext set(testsupport::contextWithBundle("/somewhere/X.app"));
        EXPECT_EQ(sys::mainBundlePath(), "/somewhere/X.app");
    }
    EXPECT_EQ(sys::mainBundlePath(), fallback);
}

class UserDirsTest : public TempHome {};

TEST_F(UserDirsTest, HomeTemporaryAndConfigFollowTheEnvironment) {
    EXPECT_EQ(sys::homeDirectory(), home());
    EXPECT_EQ(sys::temporaryDirectory(), tmp());
    setenv("TMPDIR", (tmp() + "/").c_str(), 1);
    EXPECT_EQ(sys::temporaryDirectory(), tmp());
    unsetenv("TMPDIR");
    EXPECT_EQ(sys::temporaryDirectory(), "/tmp");
    EXPECT_EQ(sys::configHome(), home() + "/.config");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(sys::configHome(), home() + "/.config");
    setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(sys::configHome(), home() + "/.config");
}

/*
 * Checks where each application path kind resolves and that resolving it creates the folder, and
 * how the bundle and user-directory helpers read the environment and the platform context. The
 * fixture builds a fake .app bundle under the temporary root, points the platform's main bundle at
 * it and captures log lines, so bundle-relative kinds land inside the test's tree. Home-relative
 * kinds follow the XDG variables, the user-dirs file and TMPDIR, read at each call. Product
 * folders must end up with mode 0700. They are refused, with an empty path and a logged reason,
 * when other users could change them.
 */
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TempHome.h"
#include "base/ApplicationPath.h"
#include "base/PlatformCacheHandler.h"
#include "support/LogCapture.h"
#include "support/Platform.h"
#include "support/Unprivileged.h"
#include "sys/Bundle.h"
#include "sys/UserDirs.h"

using namespace base;

class ApplicationPathTest : public TempHome {
protected:
    // The bundle's Contents/MacOS folder is made before the platform context names the bundle, so
    // the bundle path exists on disk when a kind is resolved.
    void SetUp() override {
        TempHome::SetUp();
        m_log = testsupport::LogCapture::linesOnly();
        m_bundle = root() + "/Apps/Orbela Tandem Agent.app";
        boost::filesystem::create_directories(m_bundle + "/Contents/MacOS");
        testsupport::changePlatform(m_platformScope,
                                    [&](sys::PlatformContext& c) { c.mainBundlePath = m_bundle; });
    }
    void TearDown() override {
        // Teardown runs in reverse order: the platform scope that names a path inside the
        // temporary root is dropped before TempHome removes that root.
        m_platformScope.reset();
        TempHome::TearDown();
    }
    std::shared_ptr<testsupport::LogCapture> m_log;
    std::string m_bundle;
    testsupport::PlatformScope m_platformScope;
};

// Every kind, whether home, bundle or XDG based, comes back as an existing folder, and no log line
// is written when nothing fails.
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
    // The cache folder has its own accessor but follows the same pattern as the data folder, under
    // .cache instead of .local/share.
    EXPECT_EQ(cacheFolder(), home() + "/.cache/Tavo/Orbela Tandem");
    EXPECT_TRUE(isDir(home() + "/.cache/Tavo/Orbela Tandem"));
    // Documents resolves to the user's folder as is; no product subfolder is made inside it.
    EXPECT_FALSE(exists(home() + "/Documents/Tavo")) << "the user's documents are theirs";
    EXPECT_TRUE(m_log->lines().empty());
}

// Resolving data, logs and cache creates the product folders and the parents they needed; each
// listed folder, including the .local/state and .cache parents, must have permission bits exactly
// 0700.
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

// An absolute value is used with its trailing slash dropped, so root/d/ gives root/d followed by
// the product path. A relative or empty value falls back to the default under home.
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
    // The variables are overwritten on each pass, so each case sees only its own three values.
    for (const Case& c : cases) {
        setenv("XDG_DATA_HOME", c.dataHome.c_str(), 1);
        setenv("XDG_STATE_HOME", c.stateHome.c_str(), 1);
        setenv("XDG_CACHE_HOME", c.cacheHome.c_str(), 1);
        EXPECT_EQ(applicationPath(kPathData), c.data) << c.dataHome;
        EXPECT_EQ(applicationPath(kPathLogs), c.logs) << c.stateHome;
        EXPECT_EQ(cacheFolder(), c.cache) << c.cacheHome;
    }
    // The relative values must not have been created under the working directory.
    EXPECT_FALSE(exists("relative")) << "a relative value names no folder";
}

// With the XDG folders on a folder other users share, the product's folders
// are used only when nobody else can change what is in them: not when
// another user made them first, nor when others may write them or the
// folder above them. The reason is logged; nothing is written there.
TEST_F(ApplicationPathTest, FoldersOtherUsersCanChangeAreNeverUsed) {
    struct Case {
        const char* what;
        mode_t shared;                                  // the shared folder's mode
        std::function<void(const std::string&)> before; // what is there first
        std::string why;                                // "" when the folders are used
        bool needsRoot = false;
    };
    auto makeFolder = [](const std::string& path, mode_t mode) {
        ASSERT_TRUE(boost::filesystem::create_directories(path)) << path;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    };
    // Each why is a substring of the logged reason, and an empty why means the folders are
    // accepted. In the first case the product folders belong to another user. In the second the
    // user's own folder is world-writable. In the third the shared folder itself lacks the sticky
    // bit, so the message begins right after its path.
    const Case cases[] = {
        {"another user's folders in a sticky shared folder", 01777,
         [&](const std::string& shared) {
             for (const char* folder : {"/Tavo", "/Tavo/Orbela Tandem"}) {
                 makeFolder(shared + folder, 0777);
                 ASSERT_EQ(::chown((shared + folder).c_str(), testsupport::kUnprivilegedId,
                                   testsupport::kUnprivilegedId),
                           0);
             }
         },
         "/Tavo: it belongs to another user", true},
        {"the user's own folder that others may write", 01777,
         [&](const std::string& shared) { makeFolder(shared + "/Tavo", 0777); },
         "/Tavo: other users may write it"},
        {"a shared folder that is not sticky", 0777, [](const std::string&) {},
         ": other users may write it"},
        {"a sticky shared folder", 01777, [](const std::string&) {}, ""},
    };
    // Each case gets a fresh shared0, shared1 and so on, so folders left by one case never affect
    // the next.
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0)
            continue; // only root can give a folder away
        const std::string shared = root() + "/shared" + std::to_string(number++);
        makeFolder(shared, c.shared);
        c.before(shared);
        // All three XDG variables point at the same shared folder, so data, logs and cache all
        // resolve under one product folder there.
        for (const char* variable : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            tempHome().set(variable, shared);
        // Clearing the log lets the checks below see only what this case's resolution and store
        // wrote.
        m_log->clear();

        const std::string product = shared + "/Tavo/Orbela Tandem";
        const std::pair<std::string, std::string> folders[] = {
            {applicationPath(kPathData), product},
            {applicationPath(kPathLogs), product + "/logs"},
            {cacheFolder(), product},
        };
        for (const auto& [path, expected] : folders) {
            // When accepted, the folder is both returned and tightened to 0700. When refused, the
            // accessor returns an empty string rather than the unsafe path.
            if (c.why.empty()) {
                EXPECT_EQ(path, expected);
                struct stat info {};
                ASSERT_EQ(::stat(expected.c_str(), &info), 0);
                EXPECT_EQ(info.st_mode & 0777, 0700u);
            } else {
                EXPECT_EQ(path, "") << "used " << expected;
            }
        }
        // The cache works there, or logs why not and fails at once.
        base::PlatformCacheHandler cache;
        EXPECT_EQ(cache.store("u", data::Bytes{'x'}, "L"), c.why.empty());
        if (c.why.empty()) {
            EXPECT_TRUE(m_log->lines().empty());
        } else {
            // The reason must appear under the cache's log tag and under the folder-creation tag.
            EXPECT_TRUE(m_log->contains("PlatformCache", c.why));
            EXPECT_TRUE(m_log->contains("CREATEDIR", c.why))
                << testing::PrintToString(m_log->lines());
            // A refused folder is left alone: the logs subfolder is never created inside it.
            EXPECT_FALSE(exists(product + "/logs"));
        }
    }
}

// On a fresh account nothing under .local exists, and one call creates the whole chain down to the
// logs folder.
TEST_F(ApplicationPathTest, LogsKindOnFreshAccountCreatesParents) {
    EXPECT_FALSE(exists(home() + "/.local"));
    EXPECT_EQ(applicationPath(kPathLogs), home() + "/.local/state/Tavo/Orbela Tandem/logs");
    EXPECT_TRUE(isDir(home() + "/.local/state/Tavo/Orbela Tandem/logs"));
}

TEST_F(ApplicationPathTest, RegularFileInPlaceIsReturnedAndLogged) {
    // A regular file sits where the logs folder should be. The path is still returned, but folder
    // creation fails, and the failure is logged under the folder-creation tag.
    writeText(home() + "/.local/state/Tavo/Orbela Tandem/logs", "not a folder");
    EXPECT_EQ(applicationPath(kPathLogs), home() + "/.local/state/Tavo/Orbela Tandem/logs");
    EXPECT_TRUE(m_log->has("CREATEDIR", "Failed"));
}

// In the user-dirs file, $HOME is expanded and a trailing slash is dropped. A relative value is
// ignored, so Music falls back to the default under home.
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
    // Application support is the XDG data home itself, with no product suffix, and follows the
    // variable as soon as it changes.
    EXPECT_EQ(applicationPath(kPathApplicationSupport), root() + "/data");
}

// The result is the innermost path component ending in .app with a non-empty stem, when it is the
// last component or is followed by Contents. Anything else yields an empty string.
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
        // With the system context and no bundle set, the main bundle falls back to the folder of
        // the running executable.
        sys::ScopedPlatformContext system(sys::PlatformContext::fromSystem());
        fallback = sys::mainBundlePath();
    }
    EXPECT_FALSE(fallback.empty());
    EXPECT_TRUE(boost::filesystem::exists(fallback + "/test_base")) << fallback;
    {
        sys::ScopedPlatformContext set(testsupport::contextWithBundle("/somewhere/X.app"));
        EXPECT_EQ(sys::mainBundlePath(), "/somewhere/X.app");
    }
    // Leaving the scope restores the earlier context, so the fallback value returns.
    EXPECT_EQ(sys::mainBundlePath(), fallback);
}

class UserDirsTest : public TempHome {};

// TMPDIR loses its trailing slash and falls back to /tmp when unset. XDG_CONFIG_HOME falls back to
// home/.config when unset or relative.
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

/*
 * Tests how the launcher keeps the downloaded update version as a JSON record under the per-user
 * working folder, and the forced update version in the agent's preference domain. The fixture
 * makes a stub agent the main bundle, so the launcher acts as the agent, and the log capture
 * checks the exact lines each call logs. Every failed read gives an absent OptionalVersion, and an
 * empty forced version is refused without touching the stored one.
 */
#include "UpdateTestSupport.h"
#include "base/LauncherMac.h"
#include "base/SiblingApps.h"
#include "data/Json.h"
#include "support/Unprivileged.h"
#include "sys/Preferences.h"

using data::Var;

using namespace updatetest;
namespace siblings = base::siblings;

namespace {

class VersionBookkeepingTest : public UpdateTestBase {
protected:
    void SetUp() override {
        UpdateTestBase::SetUp();
        // Builds the stub agent and makes it the platform's main bundle for this test.
        std::string agent = makeStub(m_root + "/stage", siblings::kAgentBundleFile,
                                     siblings::kAgentBundleId, "agent");
        testsupport::changePlatform(m_platformScope,
                                    [&](sys::PlatformContext& c) { c.mainBundlePath = agent; });
        // The folder is not created here; tests that need it create it, and the first test relies
        // on its absence.
        m_work = m_home + "/.local/share/Tavo/Orbela Tandem/autoupdate";
        // Drops the lines logged during set-up so that each test sees only its own calls.
        m_log->clear();
    }
    std::string versionFile() const { return m_work + "/updateversion.json"; }

    std::string m_work;
};

using Lines = std::vector<std::string>;

TEST_F(VersionBookkeepingTest, SaveBeforeTheWorkingFolderExists) {
    base::LauncherMac launcher;
    // Clearing after the launcher is built makes the expected list start with the save's first
    // line.
    m_log->clear();
    EXPECT_FALSE(launcher.saveDownloadedVersion({2, 20, 8, 0}));
    EXPECT_EQ(logLines(), (Lines{"autoupdate: Saving downloaded version",
                                 "autoupdate: Application support directory missing.",
                                 "autoupdate: Failed to get version info path"}));
    m_log->clear();
    EXPECT_FALSE(launcher.downloadedVersion().first);
    // The read path's last message ends with a period and the save path's does not; the comparison
    // is exact.
    EXPECT_EQ(logLines(), (Lines{"autoupdate: Getting downloaded version",
                                 "autoupdate: Application support directory missing.",
                                 "autoupdate: Failed to get version info path."}));
    // A file where the folder should be is no folder either.
    writeFile(m_work, "");
    m_log->clear();
    // A plain file in place of the folder gives the same missing-folder line as no folder at all.
    EXPECT_FALSE(launcher.deleteDownloadedVersion());
    EXPECT_EQ(logLines().at(1), "autoupdate: Application support directory missing.");
}

TEST_F(VersionBookkeepingTest, RoundTripAndDelete) {
    fs::create_directories(m_work);
    base::LauncherMac launcher;
    ASSERT_TRUE(launcher.saveDownloadedVersion({2, 20, 8, 0}));
    Var expected(Var::Dict);
    expected.member("version") = Var("2.20.8.0");
    // The record is exactly the writer's text for a one-member dict holding the version as a
    // dotted string.
    EXPECT_EQ(readFile(versionFile()), data::varToJsonText(expected));
    EXPECT_EQ(launcher.downloadedVersion(),
              (base::OptionalVersion{true, base::VersionNumber{2, 20, 8, 0}}));

    // Saving again truncates the old record.
    ASSERT_TRUE(launcher.saveDownloadedVersion({3}));
    EXPECT_EQ(launcher.downloadedVersion(), (base::OptionalVersion{true, {3}}));

    m_log->clear();
    EXPECT_TRUE(launcher.deleteDownloadedVersion());
    EXPECT_FALSE(fs::exists(versionFile()));
    // Nothing to delete: false, and only the first line.
    m_log->clear();
    EXPECT_FALSE(launcher.deleteDownloadedVersion());
    // Delete logs the same first line as downloadedVersion, then returns false with no further
    // line when no record exists.
    EXPECT_EQ(logLines(), Lines{"autoupdate: Getting downloaded version"});
    m_log->clear();
    EXPECT_EQ(launcher.downloadedVersion(), (base::OptionalVersion{false, {}}));
    EXPECT_EQ(logLines(), (Lines{"autoupdate: Getting downloaded version",
                                 "autoupdate: Failed to open version info file."}));
}

TEST_F(VersionBookkeepingTest, UnreadableRecordsAreAbsent) {
    fs::create_directories(m_work);
    base::LauncherMac launcher;
    for (const char* contents :
         {"[\"2.20.8.0\"]", "{\"version\": 2}", "{\"other\": \"1.0\"}", "not json", ""}) {
        SCOPED_TRACE(contents);
        writeFile(versionFile(), contents);
        m_log->clear();
        EXPECT_EQ(launcher.downloadedVersion(), (base::OptionalVersion{false, {}}));
        EXPECT_EQ(logLines(), (Lines{"autoupdate: Getting downloaded version",
                                     "autoupdate: Failed to read json"}));
    }
}

// A FIFO or a folder in place of the record is not waited on or read.
TEST_F(VersionBookkeepingTest, ARecordThatIsNoRegularFileIsNotRead) {
    fs::create_directories(m_work);
    // Opening a FIFO for reading blocks until a writer appears, so a reader that does not check
    // the file type would hang here.
    ASSERT_EQ(::mkfifo(versionFile().c_str(), 0600), 0);
    // In a child that an alarm ends: a reader that blocks fails the test.
    int status = testsupport::runInChild(
        [] {
            base::LauncherMac launcher;
            // Exit status 1 would mean the FIFO was taken as a record.
            return launcher.downloadedVersion().first ? 1 : 0;
        },
        false, 20);
    EXPECT_EQ(status, 0);
}

TEST_F(VersionBookkeepingTest, ForcedVersion) {
    base::LauncherMac launcher;
    const std::string domainFile =
        m_home + "/.config/preferences/" + std::string(siblings::kAgentBundleId) + ".plist";
    EXPECT_EQ(launcher.forcedUpdateVersion(), (base::OptionalVersion{false, {}}));
    // An empty version is refused, and no preference file is created for it.
    EXPECT_FALSE(launcher.setForcedUpdateVersion({}));
    EXPECT_FALSE(fs::exists(domainFile));

    ASSERT_TRUE(launcher.setForcedUpdateVersion({2, 21, 0, 3}));
    EXPECT_EQ(
        sys::copyPreferenceValue(siblings::kAgentBundleId, siblings::kForcedUpdateKey).string(),
        "2.21.0.3");
    // A fresh launcher sees the value, so it comes from the stored preference and not from the
    // instance.
    EXPECT_EQ(base::LauncherMac().forcedUpdateVersion(),
              (base::OptionalVersion{true, {2, 21, 0, 3}}));
    // An empty version cannot clear a stored one; the earlier value stays.
    EXPECT_FALSE(launcher.setForcedUpdateVersion({}));
    EXPECT_EQ(launcher.forcedUpdateVersion(), (base::OptionalVersion{true, {2, 21, 0, 3}}));
}

} // namespace

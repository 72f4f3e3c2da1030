/*
 * Exercises the launcher's update staging and launching against stub bundles in a temporary home.
 * prepareUpdate writes the archive, and a text file naming the agent bundle, into a working folder
 * under the home, then copies the updater embedded in the agent bundle next to them. launchUpdater
 * stops the agent and the desktop application and starts that staged copy, and launchApplication
 * finds the desktop application by preference or by installed bundle. The stubs run as separate
 * processes and leave started and terminated records, so tests clear the log first and wait on
 * those records.
 */
#include <sys/inotify.h>
#include <sys/wait.h>

#include "UpdateTestSupport.h"
#include "base/LauncherMac.h"
#include "base/SiblingApps.h"
#include "sys/Preferences.h"
#include "sys/Workspace.h"

using namespace updatetest;
namespace siblings = base::siblings;

namespace {

// An agent bundle with the embedded updater, a desktop application that is
// not installed unless a test installs it, all of them stubs.
class LauncherTest : public UpdateTestBase {
protected:
    void SetUp() override {
        UpdateTestBase::SetUp();
        // The agent bundle lives outside the home and becomes the platform's main bundle below, so
        // the launcher looks for the embedded updater in its Contents/Frameworks.
        m_agent = makeStub(m_root + "/stage", siblings::kAgentBundleFile, siblings::kAgentBundleId,
                           "agent");
        makeStub(m_agent + "/Contents/Frameworks", siblings::kUpdaterBundleFile,
                 siblings::kUpdaterBundleId, "updater");
        m_desktop = makeStub(m_root + "/desktop", "Orbela Tandem.app", siblings::kDesktopBundleId,
                             "desktop");
        // Pointing mainBundlePath at the stub agent is why ot.txt holds m_agent, and why removing
        // its Frameworks folder in a later test leaves no updater to find.
        testsupport::changePlatform(m_platformScope,
                                    [&](sys::PlatformContext& c) { c.mainBundlePath = m_agent; });
        // This is the working folder the launcher stages into; m_staged is where the updater copy
        // is expected inside it.
        m_work = m_home + "/.local/share/Tavo/Orbela Tandem/autoupdate";
        m_staged = m_work + "/" + siblings::kUpdaterBundleFile;
    }

    std::string m_agent;
    std::string m_desktop;
    std::string m_work;
    std::string m_staged;
};

TEST_F(LauncherTest, PrepareUpdateStagesArchivePathAndUpdater) {
    base::LauncherMac launcher;
    m_log->clear();
    // An empty archive is still accepted: the file is created with size 0 rather than skipped.
    ASSERT_TRUE(launcher.prepareUpdate({}));
    EXPECT_TRUE(fs::is_regular_file(m_work + "/ot.zip"));
    EXPECT_EQ(fs::file_size(m_work + "/ot.zip"), 0u);
    EXPECT_EQ(readFile(m_work + "/ot.txt"), m_agent); // no line end
    // stagedUpdaterPath must name the copy in the working folder, not the embedded bundle, and the
    // copy must be a whole bundle with a readable identifier and a named executable.
    EXPECT_EQ(launcher.stagedUpdaterPath(), m_staged);
    EXPECT_EQ(sys::bundleIdentifier(m_staged), siblings::kUpdaterBundleId);
    EXPECT_FALSE(sys::bundleExecutable(m_staged).empty());
    // A successful staging logs nothing, so any line here would show a failure that was reported
    // but not returned.
    EXPECT_TRUE(logLines().empty());
}

// A writer killed while it stages the archive leaves the old archive or the
// new one, never a part; the next staging clears what the dead one left.
TEST_F(LauncherTest, AWriterKilledWhileStagingLeavesAWholeArchive) {
    // The new archive is 64 MiB so that the kill sent after its first write lands while the child
    // is still writing. The two inputs differ in both size and byte, so any cut or mixed file
    // fails the comparison below.
    const data::Bytes before(1 << 20, 'a');
    const data::Bytes after(64 << 20, 'b');
    ASSERT_TRUE(base::LauncherMac().prepareUpdate(before));
    // A watch on the folder reports IN_MODIFY for files written inside it, which is how the parent
    // learns that the child has begun writing.
    int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, m_work.c_str(), IN_MODIFY), 0);
    // The child stages in its own process so that SIGKILL stops it mid-write without running any
    // cleanup.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(base::LauncherMac().prepareUpdate(after) ? 0 : 1);
    // The first write of the new archive, then the kill.
    alignas(inotify_event) char buffer[4096];
    // This read blocks until the child's first write is reported.
    EXPECT_GT(::read(watch, buffer, sizeof buffer), 0);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(watch);

    // After the kill the archive must equal one of the two inputs exactly; the failure message
    // reports the size of anything else.
    const std::string staged = readFile(m_work + "/ot.zip");
    EXPECT_TRUE(staged == std::string(before.begin(), before.end()) ||
                staged == std::string(after.begin(), after.end()))
        << "a part of " << staged.size() << " bytes";

    // A later staging must remove any temporary file the killed child left, checked as no entry
    // ending in .tmp.
    ASSERT_TRUE(base::LauncherMac().prepareUpdate(before));
    for (const auto& entry : fs::directory_iterator(m_work))
        EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
}

TEST_F(LauncherTest, SecondPrepareReplacesEverythingAndStopsTheRunningUpdater) {
    base::LauncherMac launcher;
    ASSERT_TRUE(launcher.prepareUpdate({'o', 'l', 'd'}));
    // Stale text with a line end, and an extra file only in the old copy, show that the second
    // staging rewrites ot.txt and replaces the updater bundle instead of merging into it.
    writeFile(m_work + "/ot.txt", "stale text\n");
    writeFile(m_staged + "/Contents/Resources/old-only", "x");
    // The staged updater is started directly, and its started record is awaited, so it is surely
    // running when the second staging has to stop it.
    pid_t updater = sys::openApplication(m_staged, {}, false).valueOr(0);
    ASSERT_GT(updater, 0);
    ASSERT_TRUE(waitForRecords([&] { return countRecords("updater", "started") == 1; }));

    // Bytes including zero, 0xFF, LF and CR check that the archive is written byte for byte, with
    // no text conversion.
    const data::Bytes archive = {'P', 'K', 0, 1, 0xFF, '\n', '\r'};
    ASSERT_TRUE(launcher.prepareUpdate(archive));
    // The second staging terminates the running updater before replacing its bundle; both the
    // stub's record and the process exit are awaited.
    EXPECT_TRUE(waitForRecords([&] { return countRecords("updater", "terminated") == 1; }));
    EXPECT_TRUE(waitForExit(updater));
    const std::string zip = readFile(m_work + "/ot.zip");
    EXPECT_EQ(data::Bytes(zip.begin(), zip.end()), archive);
    EXPECT_EQ(readFile(m_work + "/ot.txt"), m_agent);
    EXPECT_FALSE(fs::exists(m_staged + "/Contents/Resources/old-only"));
    EXPECT_EQ(sys::bundleIdentifier(m_staged), siblings::kUpdaterBundleId);
}

TEST_F(LauncherTest, PrepareFailsWithoutEmbeddedUpdater) {
    fs::remove_all(m_agent + "/Contents/Frameworks");
    base::LauncherMac launcher;
    m_log->clear();
    EXPECT_FALSE(launcher.prepareUpdate({'x'}));
    // The failure shows as a false result and exactly one log line. The archive is written before
    // the updater is looked for, so it is already on disk when the lookup fails.
    EXPECT_EQ(logLines(), std::vector<std::string>{"autoupdate: Failed to find embeded updater."});
    // What was written before the failure stays.
    EXPECT_EQ(readFile(m_work + "/ot.zip"), "x");
}

TEST_F(LauncherTest, PrepareReportsAWorkingFolderItCannotCreate) {
    // A regular file at the working folder's path makes creating the folder fail.
    writeFile(m_home + "/.local/share/Tavo/Orbela Tandem/autoupdate", "a file in the way");
    base::LauncherMac launcher;
    m_log->clear();
    EXPECT_FALSE(launcher.prepareUpdate({}));
    ASSERT_EQ(logLines().size(), 1u);
    // rfind at position 0 only checks that the line starts with this prefix, since the rest
    // carries the system's error text.
    EXPECT_EQ(logLines()[0].rfind("autoupdate: Failed to create temp dir, ", 0), 0u);
}

TEST_F(LauncherTest, LaunchUpdaterWithNothingStagedStillStopsAgentAndApplication) {
    pid_t agent = sys::openApplication(m_agent, {}, false).valueOr(0);
    pid_t desktop = sys::openApplication(m_desktop, {}, false).valueOr(0);
    ASSERT_GT(agent, 0);
    ASSERT_GT(desktop, 0);
    ASSERT_TRUE(waitForRecords([&] {
        return countRecords("agent", "started") == 1 && countRecords("desktop", "started") == 1;
    }));
    base::LauncherMac launcher;
    m_log->clear();
    // With nothing staged, launchUpdater still returns true and still stops both running programs.
    // Only the start of the updater is skipped, which the second log line reports.
    EXPECT_TRUE(launcher.launchUpdater());
    EXPECT_EQ(logLines(),
              (std::vector<std::string>{"autoupdate: Launching Updater",
                                        "autoupdate: No Updater at the expected path."}));
    EXPECT_TRUE(waitForRecords([&] {
        return countRecords("agent", "terminated") == 1 &&
               countRecords("desktop", "terminated") == 1;
    }));
    // No updater record at all shows that nothing was started from the embedded copy in its place.
    EXPECT_EQ(countRecords("updater", "started"), 0);
}

TEST_F(LauncherTest, LaunchUpdaterStartsTheStagedCopy) {
    base::LauncherMac launcher;
    ASSERT_TRUE(launcher.prepareUpdate({}));
    m_log->clear();
    EXPECT_TRUE(launcher.launchUpdater());
    EXPECT_EQ(logLines(), std::vector<std::string>{"autoupdate: Launching Updater"});
    ASSERT_TRUE(waitForRecords([&] { return countRecords("updater", "started") == 1; }));
    // Exactly one running process has the updater's identifier, and its bundle is the staged copy
    // rather than the embedded one.
    std::vector<sys::RunningApplication> running =
        sys::runningApplications(siblings::kUpdaterBundleId);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].bundlePath, m_staged);
}

TEST_F(LauncherTest, LaunchApplicationWithoutInstalledApplicationFails) {
    base::LauncherMac launcher;
    // With no preference and no installed bundle, appLocation is empty, yet launchApplication logs
    // both its search and its launch line before returning false.
    EXPECT_EQ(launcher.appLocation(), "");
    EXPECT_FALSE(launcher.launchApplication());
    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "autoupdate: Launch path not found, searching for default install",
                              "autoupdate: Launching Orbela Tandem"}));
}

TEST_F(LauncherTest, ApplicationLocationFromPreferenceThenFromInstalledBundle) {
    // An empty preference counts as none; the installed bundle is found.
    sys::UserDefaults desktopPrefs(siblings::kDesktopPreferencesDomain);
    // The empty stored path is written on purpose, to check that it is treated like a missing key.
    desktopPrefs.setString(siblings::kLastLaunchPathKey, "");
    ASSERT_TRUE(desktopPrefs.synchronize().ok());
    // A bundle with the desktop identifier in the home's Applications folder is what the
    // default-install search finds.
    std::string installed = makeStub(m_home + "/Applications", "Orbela Tandem.app",
                                     siblings::kDesktopBundleId, "desktop");
    EXPECT_EQ(base::LauncherMac().appLocation(), installed);

    // Once the preference names a bundle, it wins over the installed one.
    desktopPrefs.setString(siblings::kLastLaunchPathKey, m_desktop);
    ASSERT_TRUE(desktopPrefs.synchronize().ok());
    base::LauncherMac launcher;
    EXPECT_EQ(launcher.appLocation(), m_desktop);
    m_log->clear();
    EXPECT_TRUE(launcher.launchApplication());
    EXPECT_EQ(logLines(), std::vector<std::string>{"autoupdate: Launching Orbela Tandem"});
    ASSERT_TRUE(waitForRecords([&] { return countRecords("desktop", "started") == 1; }));
    // A running application is brought back, not started twice. A launch
    // returns only once the new process has executed the bundle's program,
    // so a second instance would already be among the running ones here.
    EXPECT_TRUE(launcher.launchApplication());
    EXPECT_EQ(sys::runningApplications(siblings::kDesktopBundleId).size(), 1u);
    EXPECT_EQ(countRecords("desktop", "started"), 1);
}

TEST_F(LauncherTest, BlockTerminationSurvivesAReload) {
    base::LauncherMac launcher;
    sys::UserDefaults agentDefaults(siblings::kAgentBundleId);
    launcher.setBlockTermination();
    // reload rereads the stored domain, so the value checked is the one the launcher persisted,
    // not one cached in memory.
    agentDefaults.reload();
    EXPECT_EQ(agentDefaults.boolValue(siblings::kBlockTerminationKey), std::optional<bool>(true));
    // Clearing stores false instead of removing the key, so reading back gives false rather than
    // an empty optional.
    launcher.clearBlockTermination();
    agentDefaults.reload();
    EXPECT_EQ(agentDefaults.boolValue(siblings::kBlockTerminationKey), std::optional<bool>(false));
    // The domain is stored as a plist named after the agent identifier, under the home's
    // .config/preferences.
    EXPECT_TRUE(fs::exists(m_home + "/.config/preferences/" +
                           std::string(siblings::kAgentBundleId) + ".plist"));
}

} // namespace

/*
 * Tests how PlatformOSX and the sys helpers start, signal and wait for processes, and how the
 * platform reads its configuration file. Bundles are shell scripts made under the temporary root;
 * the context limits running-application lookups to that root and sets the main bundle to
 * Agent.app there, where the embedded updater is looked for under Contents/Frameworks. Processes
 * started through start(), or added to m_started by a test, are killed with SIGKILL in TearDown
 * after the platform object is gone. Tests that read the configuration file build a fresh
 * PlatformOSX after writing it.
 */
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

#include "PlatformTestSupport.h"
#include "base/SiblingApps.h"
#include "support/Unprivileged.h"
#include "sys/Bundle.h"
#include "sys/IdleInhibitor.h"
#include "sys/Process.h"
#include "sys/Workspace.h"
#include "tandem/PlatformOSX.h"

using namespace platformtest;

namespace {

class ProcessesTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        testsupport::changePlatform(m_platformScope, [&](sys::PlatformContext& c) {
            c.runningApplicationRoots = {root()};
        });
        m_bundle = root() + "/Agent.app";
        fs::create_directories(m_bundle + "/Contents/MacOS");
        testsupport::changePlatform(m_platformScope,
                                    [&](sys::PlatformContext& c) { c.mainBundlePath = m_bundle; });
        m_platform = std::make_unique<PlatformOSX>();
    }
    // Kills the recorded processes even when a test stopped early, so no idle script outlives the
    // test.
    void TearDown() override {
        m_platform.reset();
        for (pid_t pid : m_started)
            ::kill(pid, SIGKILL);
        m_platformScope.reset();
        TempHomeTest::TearDown();
    }
    // Starts the bundle through openApplication and records the pid for TearDown.
    pid_t start(const std::string& bundle) {
        pid_t pid = sys::openApplication(bundle, {}, true).valueOr(0);
        EXPECT_GT(pid, 0);
        m_started.push_back(pid);
        return pid;
    }
    // A bundle whose script writes its arguments to `record`, then idles.
    void makeRecordingBundle(const std::string& bundle, const std::string& id,
                             const std::string& record) {
        // printf repeats its format once per argument, so each argument lands on its own line in
        // the record file.
        makeBundle(bundle, id, "printf '%s\\n' \"$@\" > '" + record + "'\n" + kIdleScript);
    }

    std::string m_bundle;
    testsupport::PlatformScope m_platformScope;
    std::unique_ptr<PlatformOSX> m_platform;
    std::vector<pid_t> m_started;
};

// killProcess ends a child waiting in pause with SIGKILL and returns 0; 0, -1 and a negative pid
// are refused with -1, so no process group is signalled.
TEST_F(ProcessesTest, KillProcessSignalsOneProcessOnly) {
    pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    EXPECT_EQ(m_platform->killProcess(child), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // 0 and negative numbers would reach whole process groups.
    for (pid_t pid : {0, -1, -child})
        EXPECT_EQ(m_platform->killProcess(pid), -1) << pid;
}

// Three children wait in pause; the third is killed and reaped first, so the call also meets a pid
// that no longer exists.
TEST(KillAndAwaitExit, ReturnsOnlyOnceEveryProcessHasExited) {
    std::vector<pid_t> children;
    for (int i = 0; i < 3; ++i) {
        pid_t child = ::fork();
        if (child == 0) {
            ::pause();
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    // One already ended and reaped: its number counts as gone.
    ::kill(children[2], SIGKILL);
    ASSERT_EQ(::waitpid(children[2], nullptr, 0), children[2]);

    // A limit far beyond any exit, so that only the exits end the wait.
    sys::Status status = sys::killAndAwaitExit(children, std::chrono::minutes(5));
    EXPECT_TRUE(status.ok()) << status.message();
    // Exited before the call returned: reaping them does not block.
    for (pid_t child : {children[0], children[1]}) {
        int code = 0;
        EXPECT_EQ(::waitpid(child, &code, WNOHANG), child);
        // The SIGKILL comes from killAndAwaitExit itself, since nothing else signalled these two.
        EXPECT_TRUE(WIFSIGNALED(code) && WTERMSIG(code) == SIGKILL);
    }
}

// 0 and -1 fail with EINVAL even with a zero time limit.
TEST(KillAndAwaitExit, RefusesNumbersThatNameProcessGroups) {
    for (pid_t pid : {0, -1}) {
        sys::Status status = sys::killAndAwaitExit({pid}, std::chrono::milliseconds(0));
        EXPECT_FALSE(status.ok()) << pid;
        EXPECT_EQ(status.errorNumber(), EINVAL) << pid;
    }
}

// waitMilliseconds waits at least the given time, returns 0 and sets the code to -1, also for 0
// ms; the reserved slots overwrite their out values with fixed answers.
TEST_F(ProcessesTest, WaitAndReservedSlots) {
    int32_t code = 5;
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(m_platform->waitMilliseconds(1, 30, &code), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));
    EXPECT_EQ(code, -1);
    code = 5;
    EXPECT_EQ(m_platform->waitMilliseconds(1, 0, &code), 0);
    EXPECT_EQ(code, -1);
    code = 5;
    EXPECT_EQ(m_platform->reserved3(&code), 0);
    EXPECT_EQ(code, -1);
    int64_t value = 9;
    EXPECT_EQ(m_platform->reserved30(&value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(m_platform->reserved32());
    EXPECT_EQ(m_platform->reserved19(), nullptr);
    EXPECT_EQ(m_platform->reserved44(), 0);
    EXPECT_EQ(m_platform->reserved45(), 0);
}

// A running bundle with the update-engine identifier must be ended by the time launchApplication
// returns.
TEST_F(ProcessesTest, LaunchApplicationEndsUpdateEnginesFirst) {
    std::string engine = root() + "/Applications/Update Engine.app";
    makeBundle(engine, "com.brevanti.updateengine", kIdleScript);
    pid_t enginePid = start(engine);
    ASSERT_TRUE(waitForFiles(engine + "/Contents", [] {
        return !sys::runningApplications("com.brevanti.updateengine").empty();
    }));

    std::string app = root() + "/Applications/Tool.app";
    std::string record = root() + "/tool.args";
    makeRecordingBundle(app, "com.example.tool", record);
    int32_t outValue = 3;
    std::string error = "old";
    // The whole argument text reaches the tool as one argument: the record reads "--flag value\n",
    // not two lines.
    pid_t pid = m_platform->launchApplication(app, "--flag value", &outValue, &error);
    ASSERT_GT(pid, 0);
    m_started.push_back(pid);
    // On success outValue is set to 0 and error is cleared from "old".
    EXPECT_EQ(outValue, 0);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(isAlive(enginePid));
    EXPECT_TRUE(waitForFiles(root(), [&] { return readFile(record) == "--flag value\n"; }));

    // No argument text: no arguments; a missing bundle: 0.
    std::string record2 = root() + "/tool2.args";
    std::string app2 = root() + "/Applications/Tool2.app";
    makeRecordingBundle(app2, "com.example.tool2", record2);
    pid_t pid2 = m_platform->launchApplication(app2, "");
    ASSERT_GT(pid2, 0);
    m_started.push_back(pid2);
    EXPECT_TRUE(waitForFiles(root(), [&] { return fs::exists(record2); }));
    // A missing bundle returns 0, and a nullptr outValue is accepted.
    EXPECT_EQ(m_platform->launchApplication(root() + "/Missing.app", "x", nullptr, &error), 0);
}

// Without an updater bundle the call logs one line and leaves the desktop application running;
// with one, the updater starts with --restart and the desktop application exits.
TEST_F(ProcessesTest, EmbeddedUpdaterRestartsAndTheDesktopApplicationEnds) {
    auto log = LogCapture::linesOnly();
    std::string desktop = root() + "/Applications/Orbela Tandem.app";
    makeBundle(desktop, base::siblings::kDesktopBundleId, kIdleScript);
    pid_t desktopPid = start(desktop);
    ASSERT_TRUE(waitForFiles(desktop + "/Contents", [] {
        return !sys::runningApplications(base::siblings::kDesktopBundleId).empty();
    }));

    // Without an embedded updater nothing else happens.
    m_platform->launchEmbeddedUpdater();
    EXPECT_EQ(log->joinedLines(),
              (std::vector<std::string>{"ot: Failed to find embeded updater."}));
    EXPECT_TRUE(isAlive(desktopPid));

    std::string updater = m_bundle + "/Contents/Frameworks/Orbela Tandem Updater.app";
    std::string record = root() + "/updater.args";
    makeRecordingBundle(updater, base::siblings::kUpdaterBundleId, record);
    m_platform->launchEmbeddedUpdater();
    EXPECT_TRUE(waitForFiles(root(), [&] { return readFile(record) == "--restart\n"; }));
    EXPECT_TRUE(waitForExit(desktopPid));
    // The platform started these updater processes itself, so their pids are added here for
    // TearDown to kill.
    for (const auto& app : sys::runningApplications(base::siblings::kUpdaterBundleId))
        m_started.push_back(app.pid);
    // The successful launch adds no second log line.
    EXPECT_EQ(log->joinedLines().size(), 1u);
}

TEST_F(ProcessesTest, AnUpdaterThatCannotStartIsLogged) {
    auto log = LogCapture::linesOnly();
    std::string updater = m_bundle + "/Contents/Frameworks/Orbela Tandem Updater.app";
    // A bundle folder with no executable makes the start fail, and that failure is logged.
    fs::create_directories(updater + "/Contents"); // no executable
    m_platform->launchEmbeddedUpdater();
    EXPECT_EQ(log->joinedLines(), (std::vector<std::string>{"ot: Failed to launch updater"}));
}

TEST_F(ProcessesTest, TerminateDesktopApplication) {
    std::string desktop = root() + "/Applications/Orbela Tandem.app";
    makeBundle(desktop, base::siblings::kDesktopBundleId, kIdleScript);
    pid_t first = start(desktop);
    pid_t second = start(desktop);
    ASSERT_TRUE(waitForFiles(desktop + "/Contents", [] {
        return sys::runningApplications(base::siblings::kDesktopBundleId).size() == 2;
    }));
    // Two instances run, and one call ends both.
    m_platform->terminateDesktopApplication();
    EXPECT_TRUE(waitForExit(first) && waitForExit(second));
}

TEST_F(ProcessesTest, KeepUserDataOnRepairFollowsTheConfigurationFile) {
    // Only the exact lower-case text yes gives true; Yes, no, an empty element, a truncated file
    // and no file all give false.
    const std::pair<const char*, bool> cases[] = {
        {"<config><device-repair><enable-keep-userdata>yes</enable-keep-userdata>"
         "</device-repair></config>",
         true},
        {"<config><device-repair><enable-keep-userdata>Yes</enable-keep-userdata>"
         "</device-repair></config>",
         false},
        {"<config><device-repair><enable-keep-userdata>no</enable-keep-userdata>"
         "</device-repair></config>",
         false},
        {"<config><device-repair><enable-keep-userdata/></device-repair></config>", false},
        {"<config><device-repair><enable-keep-userdata>yes", false},
        {nullptr, false},
    };
    std::string file = home() + "/.local/share/Tavo/Orbela Tandem/ot-config.xml";
    for (auto [xml, expected] : cases) {
        SCOPED_TRACE(xml ? xml : "(no file)");
        if (xml)
            writeFile(file, xml);
        else
            fs::remove(file);
        // A new object per case, since the value is read once and later file changes are not seen.
        PlatformOSX platform;
        EXPECT_EQ(platform.keepUserDataOnRepair(), expected);
    }
    // Read once: a later change is not seen.
    writeFile(file, "<config><device-repair><enable-keep-userdata>yes</enable-keep-userdata>"
                    "</device-repair></config>");
    PlatformOSX platform;
    writeFile(file, "<config/>");
    EXPECT_TRUE(platform.keepUserDataOnRepair());
}

// Opening a FIFO for reading blocks until a writer appears; the child must instead get false and
// the default maximum download size.
TEST_F(ProcessesTest, FifoAsConfigurationFileIsNotWaitedOnAndGivesTheDefaults) {
    std::string file = home() + "/.local/share/Tavo/Orbela Tandem/ot-config.xml";
    fs::create_directories(fs::path(file).parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // In a child that an alarm ends: a read that blocks fails the test
    // instead of hanging the suite.
    int status = testsupport::runInChild(
        [] {
            PlatformOSX platform;
            return !platform.keepUserDataOnRepair() &&
                           platform.maxDownloadBytes() == PlatformOSX::kDefaultMaxDownloadBytes
                       ? 0
                       : 1;
        },
        false, 20);
    EXPECT_EQ(status, 0);
}

TEST_F(ProcessesTest, DestroyedThroughTheInterface) {
    testsupport::changePlatform(m_platformScope, [&](sys::PlatformContext& c) {
        // Points the inhibitor at a socket path that does not exist, then destroys the object
        // through a tandem::Platform pointer after setSleepAllowed(false).
        c.inhibitorPeerAddress = "unix:path=" + root() + "/no-logind.socket";
    });
    std::unique_ptr<tandem::Platform> platform = std::make_unique<PlatformOSX>();
    platform->setSleepAllowed(false);
    platform.reset(); // runs PlatformOSX's destructor; the sanitizers see any leak
}

} // namespace

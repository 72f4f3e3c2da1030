#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/wait.h>

#include <regex>

#include "SysTestSupport.h"
#include "support/FakeUserManager.h"
#include "sys/FileOps.h"
#include "sys/UserServiceManager.h"
#include "sys/Workspace.h"

using namespace systest;

namespace {

class WorkspaceTest : public StubBundleTest {};

// With a stand-in for the user's service manager where the environment names
// the user's runtime folder.
class WorkspaceWithUserManagerTest : public StubBundleTest {
protected:
    void SetUp() override {
        StubBundleTest::SetUp();
        tempHome().set("XDG_RUNTIME_DIR", m_root + "/run");
        m_manager.emplace(m_root + "/run");
        ASSERT_TRUE(m_manager->listening());
    }
    void TearDown() override {
        StubBundleTest::TearDown();
        m_manager.reset();
    }
    std::optional<testsupport::FakeUserManager> m_manager;
};

TEST_F(WorkspaceTest, ReadsBundleInfoAndFindsInstalledBundles) {
    std::string inHome = makeStub(m_home + "/Applications", "Desk.app", "com.example.desk", "desk");
    std::string nested =
        makeStub(m_root + "/extra/Utilities", "Tool.app", "com.example.tool", "tool");
    EXPECT_EQ(sys::bundleIdentifier(inHome), "com.example.desk");
    EXPECT_EQ(sys::bundleExecutable(inHome), inHome + "/Contents/MacOS/desk");
    EXPECT_EQ(sys::pathForBundleIdentifier("com.example.desk"), inHome);
    EXPECT_EQ(sys::pathForBundleIdentifier("com.example.tool"), "");
    testsupport::changePlatform(m_platformScope, [&](sys::PlatformContext& c) {
        c.applicationSearchFolders = {m_root + "/extra"};
    });
    EXPECT_EQ(sys::pathForBundleIdentifier("com.example.tool"), nested);
    EXPECT_EQ(sys::pathForBundleIdentifier("com.example.none"), "");
    EXPECT_EQ(sys::pathForBundleIdentifier(""), "");

    // A declared executable that leaves Contents/MacOS is not an executable.
    writeFile(m_root + "/Bad.app/Contents/Info.plist",
              "<plist><dict><key>CFBundleExecutable</key><string>../../x</string></dict></plist>");
    EXPECT_EQ(sys::bundleExecutable(m_root + "/Bad.app"), "");
    EXPECT_EQ(sys::bundleIdentifier(m_root + "/Missing.app"), "");
}

TEST_F(WorkspaceTest, OpensOnceFindsByIdentifierAndTerminates) {
    std::string bundle = makeStub(m_home + "/Applications", "Desk.app", "com.example.desk", "desk");
    sys::Result<pid_t> opened = sys::openApplication(bundle, {"--first", "two words"}, false);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    pid_t pid = *opened;
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForRecords([&] { return countRecords("desk", "started") == 1; }));
    EXPECT_NE(readFile(recordPath("desk")).find("--first two words"), std::string::npos);

    // The detached process is not a child of ours: nothing is left to reap.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_NE(::getsid(pid), ::getsid(0));

    std::vector<sys::RunningApplication> running = sys::runningApplications("com.example.desk");
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].pid, pid);
    EXPECT_EQ(running[0].bundlePath, bundle);
    EXPECT_EQ(running[0].bundleId, "com.example.desk");
    EXPECT_TRUE(sys::runningApplications("com.example.other").empty());

    // Opening a running application does not start it again ...
    EXPECT_EQ(sys::openApplication(bundle, {}, false).valueOr(0), pid);
    // ... unless a second instance is allowed.
    pid_t second = sys::openApplication(bundle, {}, true).valueOr(0);
    ASSERT_GT(second, 0);
    EXPECT_NE(second, pid);
    ASSERT_TRUE(waitForRecords([&] { return countRecords("desk", "started") == 2; }));
    EXPECT_EQ(sys::runningApplications("com.example.desk").size(), 2u);

    sys::terminateApplications("com.example.desk");
    EXPECT_TRUE(waitForRecords([&] { return countRecords("desk", "terminated") == 2; }));
    EXPECT_TRUE(waitForExit(pid) && waitForExit(second));
    EXPECT_TRUE(sys::runningApplications("com.example.desk").empty());
}

TEST_F(WorkspaceTest, LaunchedApplicationStartsClean) {
    // What this process has set for itself does not reach the application:
    // a shell cannot trap a signal that was ignored when it started, and an
    // inherited pipe would keep whoever reads our output waiting.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTERM, &ignore, &previous);
    sigset_t blocked;
    sigset_t previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);

    std::string bundle = makeStub(m_root + "/apps", "Desk.app", "com.example.desk", "desk");
    pid_t pid = sys::openApplication(bundle, {}, false).valueOr(0);

    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGTERM, &previous, nullptr);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForRecords([&] { return countRecords("desk", "started") == 1; }));

    std::string fdFolder = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : fs::directory_iterator(fdFolder)) {
        std::string target = fs::read_symlink(entry.path()).string();
        std::string name = entry.path().filename().string();
        SCOPED_TRACE(name + " -> " + target);
        if (name == "0" || name == "1" || name == "2") {
            EXPECT_EQ(target, "/dev/null");
        }
        EXPECT_EQ(target.rfind("pipe:", 0), std::string::npos);
        EXPECT_EQ(target.rfind("socket:", 0), std::string::npos);
    }
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), "/");
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);

    sys::terminateApplications("com.example.desk");
    EXPECT_TRUE(waitForRecords([&] { return countRecords("desk", "terminated") == 1; }));
}

TEST_F(WorkspaceTest, OpenUrlPassesTheUrlAsOneArgumentWithoutAShell) {
    const std::string bin = m_root + "/bin";
    const std::string record = m_root + "/records/opener.log";
    fs::create_directories(m_root + "/records");
    writeFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s|%d' \"$1\" \"$#\" > '" + record + "'\n");
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    const char* oldPath = std::getenv("PATH");
    std::string savedPath = oldPath ? oldPath : "";
    ::setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    const std::string url = "https://example.localhost/a b?x=1&y=$(touch " + m_root + "/owned);z";
    bool opened = sys::openUrl(url).ok();
    ::setenv("PATH", savedPath.c_str(), 1);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(waitForRecords([&] { return readFile(record).find('|') != std::string::npos; }));
    EXPECT_EQ(readFile(record), url + "|1");
    EXPECT_FALSE(fs::exists(m_root + "/owned"));
}

TEST_F(WorkspaceTest, OpenFailsWithoutExecutable) {
    sys::Result<pid_t> missing = sys::openApplication(m_root + "/Missing.app", {}, false);
    EXPECT_EQ(missing.status().errorNumber(), ENOENT);
    EXPECT_FALSE(missing.status().message().empty());
    writeFile(m_root + "/Empty.app/Contents/Info.plist",
              "<plist><dict><key>CFBundleExecutable</key><string>none</string></dict></plist>");
    EXPECT_EQ(sys::openApplication(m_root + "/Empty.app", {}, false).status().errorNumber(),
              ENOEXEC);
    // A file that cannot be executed is reported, not started.
    writeFile(m_root + "/Plain.app/Contents/MacOS/Plain", "not a program");
    ::chmod((m_root + "/Plain.app/Contents/MacOS/Plain").c_str(), 0755);
    sys::Result<pid_t> plain = sys::openApplication(m_root + "/Plain.app", {}, false);
    EXPECT_FALSE(plain.ok());
    EXPECT_FALSE(plain.status().message().empty());
}

TEST_F(WorkspaceTest, OpenUrlRejectsWhatTheOpenerWouldReadAsOptions) {
    for (const char* url : {"", "--help", "-x"})
        EXPECT_EQ(sys::openUrl(url).errorNumber(), EINVAL) << url;
}

TEST_F(WorkspaceTest, CopiesAndRemovesBundleTrees) {
    std::string bundle = makeStub(m_root + "/src", "Up.app", "com.example.up", "up");
    fs::create_symlink("MacOS/up", bundle + "/Contents/link");
    fs::create_symlink("/nonexistent/target", bundle + "/Contents/dangling");
    std::string copy = m_root + "/dst/Up.app";
    fs::create_directories(m_root + "/dst");
    sys::Status copied = sys::copyTree(bundle, copy);
    ASSERT_TRUE(copied.ok()) << copied.message();
    EXPECT_EQ(readFile(copy + "/Contents/Info.plist"), readFile(bundle + "/Contents/Info.plist"));
    EXPECT_TRUE(fs::is_symlink(copy + "/Contents/link"));
    EXPECT_EQ(fs::read_symlink(copy + "/Contents/dangling"), "/nonexistent/target");
    EXPECT_EQ(fs::status(copy + "/Contents/MacOS/up").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    // The destination must not exist yet.
    EXPECT_EQ(sys::copyTree(bundle, copy).errorNumber(), EEXIST);

    // Removing a tree removes links, never what they point to.
    fs::create_symlink(bundle, copy + "/Contents/outside");
    sys::Status removed = sys::removeTree(copy);
    ASSERT_TRUE(removed.ok()) << removed.message();
    EXPECT_FALSE(sys::pathExists(copy));
    EXPECT_TRUE(fs::exists(bundle + "/Contents/Info.plist"));
    EXPECT_TRUE(sys::removeTree(copy).ok());
}

} // namespace

TEST_F(WorkspaceWithUserManagerTest, ApplicationsStartAsTransientServicesOfTheUserManager) {
    std::string bundle =
        makeStub(m_home + "/Applications", "Desk.app", "com.example.desk-top", "desk");
    sys::Result<sys::ApplicationStart> started =
        sys::startApplication(bundle, {"--first", "two words"}, false);
    ASSERT_TRUE(started.ok()) << started.status().message();
    EXPECT_TRUE(started->startedWithoutManagerBecause.empty());
    EXPECT_FALSE(started->wasRunning);
    EXPECT_TRUE(std::regex_match(
        started->unitName,
        std::regex(R"(app-orbela-com\.example\.desk\\x2dtop@[0-9a-f]{16}\.service)")))
        << started->unitName;

    std::vector<testsupport::FakeUserManager::Start> starts = m_manager->starts();
    ASSERT_EQ(starts.size(), 1u);
    const auto& start = starts[0];
    EXPECT_EQ(start.name, started->unitName);
    EXPECT_EQ(start.mode, "fail");
    // Started once executed, active while any of its processes lives, among
    // the user's applications, unloaded once it ends.
    EXPECT_EQ(start.properties.at("Type"), "exec");
    EXPECT_EQ(start.properties.at("ExitType"), "cgroup");
    EXPECT_EQ(start.properties.at("Slice"), "app.slice");
    EXPECT_EQ(start.properties.at("CollectMode"), "inactive-or-failed");
    EXPECT_EQ(start.properties.at("Description"), "Desk");
    EXPECT_EQ(start.path, bundle + "/Contents/MacOS/desk");
    EXPECT_EQ(start.argv, (std::vector<std::string>{start.path, "--first", "two words"}));
    EXPECT_EQ(started->pid, start.pid);
    ASSERT_TRUE(waitForRecords([&] { return countRecords("desk", "started") == 1; }));
    EXPECT_NE(readFile(recordPath("desk")).find("--first two words"), std::string::npos);

    // A running instance is not started again, through the manager or not.
    sys::Result<sys::ApplicationStart> again = sys::startApplication(bundle, {}, false);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->wasRunning);
    EXPECT_EQ(again->pid, start.pid);
    EXPECT_EQ(m_manager->starts().size(), 1u);
}

TEST_F(WorkspaceWithUserManagerTest, AStartTheManagerFailsIsReportedAndNotMadeHere) {
    std::string bundle = makeStub(m_home + "/Applications", "Desk.app", "com.example.desk", "desk");
    m_manager->setJobResult("failed");
    sys::Result<sys::ApplicationStart> started = sys::startApplication(bundle, {}, false);
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.status().message().find("failed"), std::string::npos)
        << started.status().message();
    ASSERT_EQ(m_manager->starts().size(), 1u);
    EXPECT_NE(started.status().message().find(m_manager->starts()[0].name), std::string::npos);
    // The manager answered: this process does not start the application
    // behind its back.
    EXPECT_TRUE(sys::runningApplications("com.example.desk").empty());
    EXPECT_FALSE(sys::openApplication(bundle, {}, false).ok());
}

TEST_F(WorkspaceTest, WithoutAUserManagerThisProcessStartsTheApplicationAndSaysWhy) {
    std::string bundle = makeStub(m_home + "/Applications", "Desk.app", "com.example.desk", "desk");
    // A runtime folder without the manager's socket, and no session bus.
    tempHome().set("XDG_RUNTIME_DIR", m_root);
    sys::Result<sys::ApplicationStart> started = sys::startApplication(bundle, {}, false);
    ASSERT_TRUE(started.ok()) << started.status().message();
    EXPECT_FALSE(started->startedWithoutManagerBecause.empty());
    EXPECT_TRUE(started->unitName.empty());
    EXPECT_GT(started->pid, 0);
    EXPECT_TRUE(waitForRecords([&] { return countRecords("desk", "started") == 1; }));
}

TEST(UnitNames, ApplicationUnitsAreNamedAsDesktopsNameThem) {
    struct Case {
        const char* text;
        const char* escaped;
    };
    const Case cases[] = {
        {"com.tavomobile.Orbela-Tandem", R"(com.tavomobile.Orbela\x2dTandem)"},
        {".hidden", R"(\x2ehidden)"},
        {"a b/\xc3\xbc", R"(a\x20b\x2f\xc3\xbc)"},
        {"x:y_z", "x:y_z"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sys::escapeUnitNamePart(c.text), c.escaped) << c.text;

    EXPECT_EQ(sys::applicationUnitName("orbela", ""), "");
    std::string first = sys::applicationUnitName("orbela", "com.example.App");
    EXPECT_TRUE(std::regex_match(
        first, std::regex(R"(app-orbela-com\.example\.App@[0-9a-f]{16}\.service)")))
        << first;
    EXPECT_NE(sys::applicationUnitName("orbela", "com.example.App"), first);
    // A long identifier is cut to the 255 bytes of a unit name, never inside
    // an escape.
    std::string longName = sys::applicationUnitName("orbela", std::string(300, '-'));
    EXPECT_LE(longName.size(), 255u);
    EXPECT_TRUE(
        std::regex_match(longName, std::regex(R"(app-orbela-(\\x2d)+@[0-9a-f]{16}\.service)")))
        << longName;
}

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/wait.h>

#include "SysTestSupport.h"
#include "sys/FileOps.h"
#include "sys/Workspace.h"

using namespace systest;

namespace {

class WorkspaceTest : public StubBundleTest {};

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
    bool opened = sys::openUrl(url);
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
    EXPECT_FALSE(sys::openUrl(""));
    EXPECT_FALSE(sys::openUrl("--help"));
    EXPECT_FALSE(sys::openUrl("-x"));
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

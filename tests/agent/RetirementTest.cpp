// The agent executable's retirement at start: it removes its own login item
// (the first that names Orbela Tandem Agent.app) and exits with status 0,
// creating no log.

#include <map>
#include <sys/stat.h>

#include "support/AgentTestSupport.h"
#include "support/Unprivileged.h"

using namespace agenttest;

namespace {

class Retirement : public TempHome {
protected:
    // The system folder of the test's own home (see TempHome).
    std::string systemAutostart() const { return root() + "/etc/xdg/autostart"; }
    std::map<std::string, std::string> systemSnapshot() {
        return folderSnapshot(systemAutostart());
    }
    void entry(const std::string& file, const std::string& exec) {
        writeText(autostart() + "/" + file,
                  "[Desktop Entry]\nType=Application\nExec=" + exec + "\n");
    }
    bool present(const std::string& file) { return fs::exists(autostart() + "/" + file); }

    // Runs the agent (the staged one unless given) and checks what holds at
    // every start: exit status 0, nothing created in the home but the
    // autostart folder the test made.
    void runAgent(const std::string& executable = agentExecutable()) {
        Child child({executable}, root() + "/agent.out");
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.wait(60)) << "the agent did not end";
        EXPECT_EQ(child.exitStatus(), 0) << child.errors();
        EXPECT_EQ(child.output(), "");
        EXPECT_FALSE(fs::exists(home() + "/Documents")) << "a log folder was created";
        for (fs::directory_iterator it(home()), end; it != end; ++it)
            EXPECT_EQ(it->path().filename().string(), ".config");
    }
};

std::string agentIn(const std::string& folder) {
    return "\"" + folder + "/Orbela Tandem Agent.app/Contents/MacOS/Orbela Tandem Agent\"";
}

TEST_F(Retirement, NoItemNamesTheAgent) {
    entry("a.desktop", "/usr/bin/true");
    entry("b.desktop", "\"/opt/Orbela Tandem.app/Contents/MacOS/Orbela Tandem\"");
    entry("c.desktop", "\"/opt/Orbela Tandem Agent.app.bak/x\"");
    runAgent();
    EXPECT_TRUE(present("a.desktop"));
    EXPECT_TRUE(present("b.desktop"));
    EXPECT_TRUE(present("c.desktop"));
}

TEST_F(Retirement, NoLoginItemsAtAll) {
    runAgent();
}

TEST_F(Retirement, OnlyTheFirstOfTwoAgentItemsIsRemoved) {
    entry("0-other.desktop", "/usr/bin/true");
    entry("1-agent.desktop", agentIn("/Applications"));
    entry("2-agent.desktop", agentIn(home() + "/Applications"));
    runAgent();
    EXPECT_TRUE(present("0-other.desktop"));
    EXPECT_FALSE(present("1-agent.desktop"));
    EXPECT_TRUE(present("2-agent.desktop"));
}

TEST_F(Retirement, TrailingSlashMatchesLowerCaseDoesNot) {
    entry("1-lower.desktop", "\"/opt/orbela tandem agent.app/Contents/MacOS/orbela tandem agent\"");
    entry("2-deleted.desktop", agentIn("/deleted") + "\nHidden=true");
    entry("3-slash.desktop", "\"/opt/Orbela Tandem Agent.app/\"");
    entry("4-agent.desktop", agentIn("/Applications"));
    runAgent();
    EXPECT_TRUE(present("1-lower.desktop"));
    EXPECT_TRUE(present("2-deleted.desktop"));
    EXPECT_FALSE(present("3-slash.desktop"));
    EXPECT_TRUE(present("4-agent.desktop"));
}

TEST_F(Retirement, UnreadableLoginItemsStillExitZero) {
    // A regular file where the autostart folder should be.
    writeText(autostart(), "[Desktop Entry]\nExec=" + agentIn("/Applications") + "\n");
    runAgent();
    EXPECT_TRUE(fs::is_regular_file(autostart()));
}

TEST_F(Retirement, AgentItemOfASystemFolderIsHiddenForTheUserWithoutChangingIt) {
    writeText(systemAutostart() + "/orbela-tandem-agent.desktop",
              "[Desktop Entry]\nType=Application\nName=Orbela Tandem Agent\nExec=" +
                  agentIn("/usr/lib/orbela-tandem") + "\n");
    writeText(systemAutostart() + "/other.desktop",
              "[Desktop Entry]\nType=Application\nExec=/usr/bin/true\n");
    auto before = systemSnapshot();
    runAgent();
    std::string override = readText(autostart() + "/orbela-tandem-agent.desktop");
    EXPECT_NE(override.find("\nHidden=true\n"), std::string::npos) << override;
    EXPECT_FALSE(present("other.desktop"));
    EXPECT_EQ(systemSnapshot(), before);

    // The agent stays retired: a second start finds nothing and writes nothing.
    // A rewrite, even of the same bytes, would give the file a new inode.
    struct stat first {};
    ASSERT_EQ(::stat((autostart() + "/orbela-tandem-agent.desktop").c_str(), &first), 0);
    runAgent();
    EXPECT_EQ(readText(autostart() + "/orbela-tandem-agent.desktop"), override);
    struct stat after {};
    ASSERT_EQ(::stat((autostart() + "/orbela-tandem-agent.desktop").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, first.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
    EXPECT_EQ(systemSnapshot(), before);
}

TEST_F(Retirement, UserItemShadowingTheSystemOneIsOverriddenNotDeleted) {
    writeText(systemAutostart() + "/agent.desktop",
              "[Desktop Entry]\nType=Application\nExec=" + agentIn("/usr/lib") + "\n");
    entry("agent.desktop", agentIn(home() + "/Applications"));
    auto before = systemSnapshot();
    runAgent();
    EXPECT_NE(readText(autostart() + "/agent.desktop").find("\nHidden=true\n"), std::string::npos);
    EXPECT_EQ(systemSnapshot(), before);
}

TEST_F(Retirement, OneBadEntryDoesNotKeepTheAgentsItem) {
    // An unrelated entry far too large to be one, and one nobody may read,
    // both listed before the agent's.
    writeText(autostart() + "/0-huge.desktop",
              "[Desktop Entry]\nExec=/usr/bin/true\nComment=" + std::string(2 << 20, 'x') + "\n");
    entry("1-locked.desktop", "/usr/bin/true");
    ASSERT_EQ(::chmod((autostart() + "/1-locked.desktop").c_str(), 0), 0);
    entry("2-agent.desktop", agentIn("/Applications"));
    ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
    ASSERT_TRUE(testsupport::giveToUnprivileged(root()));

    // Run as an unprivileged user so that the locked entry is locked for real.
    std::string executable = agentExecutable();
    std::string output = root() + "/agent.out";
    int status = testsupport::runUnprivileged(root(), [&] {
        int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0)
            return 126;
        ::execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    if (status == testsupport::kFolderUnreachable)
        GTEST_SKIP() << "the unprivileged user cannot reach the test's folder";
    EXPECT_EQ(status, 0) << readText(output);
    EXPECT_TRUE(present("0-huge.desktop"));
    EXPECT_TRUE(present("1-locked.desktop"));
    EXPECT_FALSE(present("2-agent.desktop"));
}

TEST_F(Retirement, MissingOrBrokenLocaleFileChangesNothing) {
    // A bundle of the agent without any localisation file: the executable is
    // linked into it, so the agent's main bundle is this copy.
    std::string bundle = root() + "/Apps/Orbela Tandem Agent.app";
    std::string executable = bundle + "/Contents/MacOS/Orbela Tandem Agent";
    fs::create_directories(bundle + "/Contents/MacOS");
    fs::copy_file(std::string(OT_BUNDLE_DIR) + "/Contents/Info.plist",
                  bundle + "/Contents/Info.plist");
    boost::system::error_code error;
    fs::create_hard_link(agentExecutable(), executable, error);
    if (error)
        fs::copy_file(agentExecutable(), executable);

    entry("1-agent.desktop", agentIn(root() + "/Apps"));
    entry("2-agent.desktop", agentIn("/Applications"));
    runAgent(executable);
    EXPECT_FALSE(present("1-agent.desktop"));
    EXPECT_TRUE(present("2-agent.desktop"));

    // A locale file that is not XML.
    writeText(bundle + "/Contents/Resources/resources/locales/agent-en.xml", "<resources><string");
    runAgent(executable);
    EXPECT_FALSE(present("2-agent.desktop"));
}

} // namespace

// The login item the runtime package installs (generated from
// packaging/orbela-tandem-agent.desktop.in) starts the installed agent, and
// the agent's retirement step recognises it as its own.

#include "support/AgentTestSupport.h"

using namespace agenttest;

namespace {

const std::string kGeneratedEntry =
    std::string(OT_BUILD_DIR) + "/packaging/orbela-tandem-agent.desktop";

std::string execLine(const std::string& text) {
    for (const std::string& line : lines(text)) {
        if (line.rfind("Exec=", 0) == 0)
            return line.substr(5);
    }
    return std::string();
}

class PackagedLoginItem : public TempHome {};

TEST_F(PackagedLoginItem, ExecQuotesTheInstalledAgentPath) {
    std::string exec = execLine(readText(kGeneratedEntry));
    // One quoted argument: the path holds spaces, and nothing in it needs a
    // backslash inside the quotes.
    ASSERT_GE(exec.size(), 2u) << kGeneratedEntry;
    EXPECT_EQ(exec.front(), '"');
    EXPECT_EQ(exec.back(), '"');
    std::string path = exec.substr(1, exec.size() - 2);
    EXPECT_EQ(path.find_first_of("\"`$\\"), std::string::npos) << path;
    const std::string tail =
        "/lib/orbela-tandem/Orbela Tandem Agent.app/Contents/MacOS/Orbela Tandem Agent";
    ASSERT_GE(path.size(), tail.size());
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
}

TEST_F(PackagedLoginItem, AgentRetiresThePackagedEntry) {
    // Only the user's folder: the home's system folder (see TempHome) is empty.
    std::string entry = autostart() + "/orbela-tandem-agent.desktop";
    writeText(entry, readText(kGeneratedEntry));
    writeText(autostart() + "/other.desktop",
              "[Desktop Entry]\nType=Application\nExec=/usr/bin/true\n");

    Child child({agentExecutable()}, root() + "/agent.out");
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait(60)) << "the agent did not end";
    EXPECT_EQ(child.exitStatus(), 0) << child.errors();
    EXPECT_FALSE(fs::exists(entry)) << "the packaged login item was not retired";
    EXPECT_TRUE(fs::exists(autostart() + "/other.desktop"));
}

} // namespace

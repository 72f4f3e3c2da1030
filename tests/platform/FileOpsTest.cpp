// File operations and process helpers of the platform layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "PlatformTestSupport.h"
#include "sys/FileOps.h"
#include "sys/Process.h"

using namespace platformtest;

namespace {

class FileOpsTest : public TempHomeTest {
protected:
    unsigned modeOf(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 0777;
    }
    // The names in the folder, sorted.
    std::vector<std::string> names(const std::string& folder) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
};

// The mode is a creation mode: the umask applies, as for any file the
// program creates, so a settings file asked for as 0666 never ends up
// writable by everyone.
TEST_F(FileOpsTest, AtomicReplaceCreatesTheFileUnderTheUmask) {
    struct Case {
        mode_t umask;
        unsigned mode;
        unsigned expected;
    };
    const Case cases[] = {{022, 0666, 0644}, {077, 0666, 0600}, {022, 0600, 0600}, {0, 0640, 0640}};
    const std::string path = root() + "/folder/settings.json";
    fs::create_directories(root() + "/folder");
    for (const Case& c : cases) {
        const mode_t saved = ::umask(c.umask);
        std::string error = "stale";
        bool ok = sys::writeFileAtomically(path, "{\"a\": 1}", c.mode, &error);
        ::umask(saved);
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(modeOf(path), c.expected) << std::oct << c.umask << " " << c.mode;
        EXPECT_EQ(readFile(path), "{\"a\": 1}");
        EXPECT_EQ(names(root() + "/folder"), std::vector<std::string>{"settings.json"});
    }
}

TEST_F(FileOpsTest, AFailedReplaceLeavesTheOldFileAndNoTemporary) {
    std::string error;
    EXPECT_FALSE(sys::writeFileAtomically(root() + "/missing/file", "x", 0600, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(sys::writeFileAtomically("", "x", 0600, &error));

    // A folder in the way: the rename fails after the temporary was written.
    fs::create_directories(root() + "/box/target/inner");
    EXPECT_FALSE(sys::writeFileAtomically(root() + "/box/target", "x", 0600, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(names(root() + "/box"), std::vector<std::string>{"target"});
    EXPECT_TRUE(sys::isDirectory(root() + "/box/target/inner"));
}

TEST_F(FileOpsTest, NewFilesAreNeverCreatedThroughWhatIsThere) {
    const std::string file = root() + "/probe.tmp";
    ASSERT_TRUE(sys::createNewFile(file, "temp", 0644));
    EXPECT_EQ(readFile(file), "temp");
    EXPECT_FALSE(sys::createNewFile(file, "again", 0644));
    EXPECT_EQ(readFile(file), "temp");
    EXPECT_TRUE(sys::removeFile(file));
    EXPECT_FALSE(sys::removeFile(file));

    // A dangling link is not followed: its target is not created.
    ASSERT_EQ(::symlink((root() + "/elsewhere").c_str(), (root() + "/link").c_str()), 0);
    EXPECT_FALSE(sys::createNewFile(root() + "/link", "x", 0644));
    EXPECT_FALSE(fs::exists(root() + "/elsewhere"));
}

TEST_F(FileOpsTest, IsDirectoryFollowsLinks) {
    fs::create_directories(root() + "/dir");
    writeFile(root() + "/file", "x");
    fs::create_directory_symlink(root() + "/dir", root() + "/dirlink");
    const std::pair<std::string, bool> cases[] = {
        {root() + "/dir", true},
        {root() + "/dirlink", true},
        {root() + "/file", false},
        {root() + "/none", false},
        {"", false},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(sys::isDirectory(path), expected) << path;
}

// Only executable regular files in absolute folders of PATH count.
TEST_F(FileOpsTest, ProgramLookupInPath) {
    const std::string a = root() + "/a", b = root() + "/b", c = root() + "/c";
    writeFile(a + "/tool", "#!/bin/sh\n", 0644);          // not executable
    fs::create_directories(b + "/tool");                  // a folder, though searchable
    writeFile(c + "/tool", "#!/bin/sh\n", 0755);          // the one
    writeFile(root() + "/rel/tool", "#!/bin/sh\n", 0755); // only reachable relatively
    // From inside the test folder "rel/tool" would be found if relative
    // folders counted.
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(root().c_str()), 0);
    setVariable("PATH", "rel:" + a + "::" + b + ":" + c);
    EXPECT_EQ(sys::findProgramInPath("tool"), c + "/tool");
    EXPECT_EQ(sys::findProgramInPath("none"), "");
    setVariable("PATH", "rel");
    EXPECT_EQ(sys::findProgramInPath("tool"), "");
    ASSERT_EQ(::chdir(previous), 0);
}

TEST(ProcessHelpers, KillRefusesProcessGroups) {
    for (pid_t pid : {0, -1, -12345}) {
        errno = 0;
        EXPECT_EQ(sys::killProcess(pid), -1) << pid;
        EXPECT_EQ(errno, EINVAL) << pid;
    }
    EXPECT_GT(sys::currentThreadId(), 0);
    EXPECT_EQ(sys::currentThreadId(), static_cast<long>(::getpid())); // the main thread
    EXPECT_NE(sys::executablePath().find("test_platform"), std::string::npos);
}

} // namespace

// File operations and process helpers of the platform layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "SysTestSupport.h"
#include "sys/FileOps.h"
#include "sys/Process.h"

using namespace systest;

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
        sys::Status written = sys::writeFileAtomically(path, "{\"a\": 1}", c.mode);
        ::umask(saved);
        ASSERT_TRUE(written.ok()) << written.message();
        EXPECT_EQ(modeOf(path), c.expected) << std::oct << c.umask << " " << c.mode;
        EXPECT_EQ(readFile(path), "{\"a\": 1}");
        EXPECT_EQ(names(root() + "/folder"), std::vector<std::string>{"settings.json"});
    }
}

TEST_F(FileOpsTest, AFailedReplaceLeavesTheOldFileAndNoTemporary) {
    EXPECT_EQ(sys::writeFileAtomically(root() + "/missing/file", "x", 0600).errorNumber(), ENOENT);
    EXPECT_FALSE(sys::writeFileAtomically("", "x", 0600).ok());

    // A folder in the way: the rename fails after the temporary was written.
    fs::create_directories(root() + "/box/target/inner");
    EXPECT_EQ(sys::writeFileAtomically(root() + "/box/target", "x", 0600).errorNumber(), EISDIR);
    EXPECT_EQ(names(root() + "/box"), std::vector<std::string>{"target"});
    EXPECT_TRUE(sys::isDirectory(root() + "/box/target/inner"));
}

TEST_F(FileOpsTest, NewFilesAreNeverCreatedThroughWhatIsThere) {
    const std::string file = root() + "/probe.tmp";
    ASSERT_TRUE(sys::createNewFile(file, "temp", 0644).ok());
    EXPECT_EQ(readFile(file), "temp");
    EXPECT_EQ(sys::createNewFile(file, "again", 0644).errorNumber(), EEXIST);
    EXPECT_EQ(readFile(file), "temp");
    EXPECT_TRUE(sys::removeFile(file).ok());
    EXPECT_FALSE(sys::removeFile(file).ok());

    // A dangling link is not followed: its target is not created.
    ASSERT_EQ(::symlink((root() + "/elsewhere").c_str(), (root() + "/link").c_str()), 0);
    EXPECT_FALSE(sys::createNewFile(root() + "/link", "x", 0644).ok());
    EXPECT_FALSE(fs::exists(root() + "/elsewhere"));
}

// What is at a path, seen with and without following links.
TEST_F(FileOpsTest, IsDirectoryFollowsLinks) {
    fs::create_directories(root() + "/dir");
    writeFile(root() + "/file", "x");
    fs::create_directory_symlink(root() + "/dir", root() + "/dirlink");
    fs::create_symlink(root() + "/file", root() + "/filelink");
    fs::create_symlink(root() + "/none", root() + "/dangling");
    ASSERT_EQ(::mkfifo((root() + "/fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        bool directory;             // isDirectory
        bool exists;                // pathExists: the link itself counts
        bool followed;              // existsFollowingLinks
        bool nonDirectory;          // existsAsNonDirectory
        sys::FileKind kind;         // fileKind, links not followed
        sys::FileKind followedKind; // fileKind, links followed
    };
    using K = sys::FileKind;
    const Case cases[] = {
        {root() + "/dir", true, true, true, false, K::Directory, K::Directory},
        {root() + "/dirlink", true, true, true, false, K::Link, K::Directory},
        {root() + "/file", false, true, true, true, K::RegularFile, K::RegularFile},
        {root() + "/filelink", false, true, true, true, K::Link, K::RegularFile},
        {root() + "/fifo", false, true, true, true, K::Other, K::Other},
        {root() + "/dangling", false, true, false, false, K::Link, K::Missing},
        {root() + "/none", false, false, false, false, K::Missing, K::Missing},
        {root() + "/file/below", false, false, false, false, K::Missing, K::Missing},
        {"", false, false, false, false, K::Missing, K::Missing},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sys::isDirectory(c.path), c.directory) << c.path;
        EXPECT_EQ(sys::pathExists(c.path), c.exists) << c.path;
        EXPECT_EQ(sys::existsFollowingLinks(c.path), c.followed) << c.path;
        EXPECT_EQ(sys::existsAsNonDirectory(c.path), c.nonDirectory) << c.path;
        std::string error = "stale";
        EXPECT_EQ(sys::fileKind(c.path, false, &error), c.kind) << c.path;
        EXPECT_EQ(sys::fileKind(c.path, true, &error), c.followedKind) << c.path;
        EXPECT_EQ(error, "") << c.path;
    }
}

// Removing a folder's contents leaves the folder and what links lead to.
TEST_F(FileOpsTest, RemovingContentsAndFiles) {
    writeFile(root() + "/box/a", "x");
    writeFile(root() + "/box/sub/b", "x");
    writeFile(root() + "/kept/c", "x");
    fs::create_directory_symlink(root() + "/kept", root() + "/box/link");
    EXPECT_TRUE(sys::removeFolderContents(root() + "/box").ok());
    EXPECT_EQ(names(root() + "/box"), std::vector<std::string>{});
    EXPECT_EQ(names(root() + "/kept"), std::vector<std::string>{"c"});
    EXPECT_EQ(sys::removeFolderContents(root() + "/none").errorNumber(), ENOENT);

    EXPECT_TRUE(sys::removeFile(root() + "/kept/c").ok());
    // Nothing there is told apart from a failure to remove.
    EXPECT_EQ(sys::removeFile(root() + "/kept/c").errorNumber(), ENOENT);
    EXPECT_EQ(sys::removeFile(root() + "/kept").errorNumber(), EISDIR); // a folder never goes
    EXPECT_TRUE(sys::isDirectory(root() + "/kept"));
}

TEST_F(FileOpsTest, FolderListingsAreWholeAndLeaveTheCallersDescriptorAlone) {
    writeFile(root() + "/box/a", "x");
    writeFile(root() + "/box/sub/b", "x");
    fs::create_symlink(root() + "/box/a", root() + "/box/link");
    auto sorted = [](std::vector<std::string> list) {
        std::sort(list.begin(), list.end());
        return list;
    };
    const std::vector<std::string> expected{"a", "link", "sub"};
    sys::Result<std::vector<std::string>> byPath = sys::namesInFolder(root() + "/box");
    ASSERT_TRUE(byPath.ok()) << byPath.status().message();
    EXPECT_EQ(sorted(*byPath), expected);
    EXPECT_EQ(sys::namesInFolder(root() + "/none").status().errorNumber(), ENOENT);
    EXPECT_EQ(sys::namesInFolder(root() + "/box/a").status().errorNumber(), ENOTDIR);

    // Twice through one descriptor: each listing starts at the beginning.
    const int fd = ::open((root() + "/box").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int round = 0; round < 2; ++round) {
        sys::Result<std::vector<std::string>> byFd = sys::namesInFolder(fd);
        ASSERT_TRUE(byFd.ok()) << byFd.status().message();
        EXPECT_EQ(sorted(*byFd), expected);
    }
    ::close(fd);
    EXPECT_EQ(sys::regularFileNames(root() + "/box"), std::vector<std::string>{"a"});
}

TEST_F(FileOpsTest, MakeFoldersMakesWhatIsMissingAndRefusesWhatIsInTheWay) {
    fs::create_directories(root() + "/dir");
    writeFile(root() + "/file", "x");
    fs::create_directory_symlink(root() + "/dir", root() + "/dirlink");
    fs::create_symlink(root() + "/none", root() + "/dangling");
    struct Case {
        std::string path;
        bool ok;
        const char* error; // the message on failure
    };
    const Case cases[] = {
        {root() + "/dir", true, ""},
        {root() + "/dirlink/new/deeper", true, ""},
        {root() + "/a/b/c/", true, ""},
        {root() + "/file", false, "Not a directory"},
        {root() + "/file/below", false, "Not a directory"},
        {root() + "/dangling", false, "Not a directory"},
    };
    for (const Case& c : cases) {
        sys::Status made = sys::makeFolders(c.path);
        EXPECT_EQ(made.ok(), c.ok) << c.path;
        EXPECT_EQ(made.message(), c.error) << c.path;
        EXPECT_EQ(sys::isDirectory(c.path), c.ok) << c.path;
    }
    // Every folder made gets the mode asked for, less the umask.
    mode_t previous = ::umask(022);
    EXPECT_TRUE(sys::makeFolders(root() + "/private/inner", 0700).ok());
    EXPECT_TRUE(sys::makeFolders(root() + "/shared/inner", 0777).ok());
    ::umask(previous);
    EXPECT_EQ(modeOf(root() + "/private"), 0700u);
    EXPECT_EQ(modeOf(root() + "/private/inner"), 0700u);
    EXPECT_EQ(modeOf(root() + "/shared/inner"), 0755u);
}

TEST_F(FileOpsTest, ReplaceWithFolderSwapsInOrLeavesBothAsTheyWere) {
    std::string box = root() + "/box";
    fs::create_directory(box);
    auto folderWith = [&](const std::string& name, const std::string& content) {
        sys::Result<std::string> folder = sys::makeUniqueFolder(box + "/" + name + "-");
        EXPECT_TRUE(folder.ok()) << folder.status().message();
        writeFile(*folder + "/file", content);
        return *folder;
    };
    // Into a missing place, then over what is there.
    std::string target = box + "/target";
    sys::Status status = sys::replaceWithFolder(folderWith("first", "1"), target);
    EXPECT_TRUE(status.ok()) << status.message();
    status = sys::replaceWithFolder(folderWith("second", "2"), target);
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(readFile(target + "/file"), "2");
    EXPECT_EQ(names(box), std::vector<std::string>{"target"});

    // A missing replacement fails with the reason and leaves the target.
    status = sys::replaceWithFolder(box + "/missing", target);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.errorNumber(), ENOENT) << status.message();
    EXPECT_EQ(readFile(target + "/file"), "2");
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
    // A trailing "/" gives no "//" in the path found.
    setVariable("PATH", a + ":" + c + "//");
    EXPECT_EQ(sys::findProgramInPath("tool"), c + "/tool");
    ASSERT_EQ(::chdir(previous), 0);
}

// The identity given with the contents is that of the file read; once the
// file is replaced, the path's identity differs.
TEST_F(FileOpsTest, ReadingGivesTheIdentityOfTheFileRead) {
    const std::string path = root() + "/entry";
    writeFile(path, "first");
    std::string contents;
    sys::FileIdentity read;
    ASSERT_EQ(sys::readRegularFile(path, contents, 100, &read), sys::FileReadStatus::Read);
    EXPECT_EQ(contents, "first");
    sys::Result<sys::FileIdentity> now = sys::fileIdentity(path);
    ASSERT_TRUE(now.ok());
    EXPECT_EQ(*now, read);
    EXPECT_EQ(read.size, 5);

    ASSERT_TRUE(sys::writeFileAtomically(path, std::string("other"), 0600).ok());
    now = sys::fileIdentity(path);
    ASSERT_TRUE(now.ok());
    EXPECT_NE(*now, read);
    EXPECT_EQ(sys::fileIdentity(root() + "/none").status().errorNumber(), ENOENT);

    // Nothing read, identity untouched.
    sys::FileIdentity untouched;
    EXPECT_EQ(sys::readRegularFile(path, contents, 2, &untouched), sys::FileReadStatus::TooLarge);
    EXPECT_EQ(untouched, sys::FileIdentity{});
}

TEST(ProcessHelpers, KillRefusesProcessGroups) {
    for (pid_t pid : {0, -1, -12345}) {
        EXPECT_EQ(sys::killProcess(pid).errorNumber(), EINVAL) << pid;
    }
    EXPECT_GT(sys::currentThreadId(), 0);
    EXPECT_EQ(sys::currentThreadId(), static_cast<long>(::getpid())); // the main thread
    EXPECT_NE(sys::executablePath().find("test_sys"), std::string::npos);
}

} // namespace

/*
 * Tests the path text helpers and the helpers that create and erase folders and files. The text
 * helpers are checked against a table; the file-system cases run in a temporary root with a log
 * capture, so each failure's log line, or its absence, can be checked.
 */
#include <gtest/gtest.h>

#include "TempHome.h"
#include "base/PathUtil.h"
#include "support/LogCapture.h"
#include "support/Unprivileged.h"

using namespace base;

TEST(PathTextTest, JoinSplitAndExtension) {
    EXPECT_EQ(joinPath("a/", "b"), "a/b");
    EXPECT_EQ(joinPath("a", "b"), "a/b");
    // An empty base still gets the separator, so the result is rooted.
    EXPECT_EQ(joinPath("", "b"), "/b");
    struct Case {
        const char* path;
        const char* name;
        const char* parent;
        const char* extension;
    };
    const Case cases[] = {
        {"a/b/c", "c", "a/b", ""},
        {"a/b/", "b", "a", ""},
        {"/a/b/c", "c", "/a/b", ""},
        {"c", "c", "", ""},
        {"", "", "", ""},
        {"dir/notes.txt", "notes.txt", "dir", "txt"},
        {"archive.tar.gz", "archive.tar.gz", "", "tar"},
        {"a//b", "b", "a/", ""},
        {"x.y/file", "file", "x.y", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileName(c.path), c.name) << c.path;
        EXPECT_EQ(parentPath(c.path), c.parent) << c.path;
        EXPECT_EQ(fileExtension(c.path), c.extension) << c.path;
    }
}

class PathUtilTest : public TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        // The capture is registered per test, so each case sees only its own lines.
        m_log = testsupport::LogCapture::linesOnly();
    }
    std::shared_ptr<testsupport::LogCapture> m_log;
};

TEST_F(PathUtilTest, EnsureDirectoryCreatesParentsAndIsQuietWhenPresent) {
    std::string path = root() + "/x/y/z";
    EXPECT_TRUE(ensureDirectory(path));
    EXPECT_TRUE(isDir(path));
    // A second call on an existing folder succeeds and logs nothing.
    EXPECT_TRUE(ensureDirectory(path));
    EXPECT_TRUE(ensureDirectoryQuiet(path));
    EXPECT_TRUE(m_log->lines().empty());
}

TEST_F(PathUtilTest, EnsureDirectoryBelowRegularFileFailsAndLogs) {
    writeText(root() + "/file", "x");
    // The quiet variant fails the same way but never logs.
    EXPECT_FALSE(ensureDirectoryQuiet(root() + "/file/sub"));
    EXPECT_TRUE(m_log->lines().empty());
    EXPECT_FALSE(ensureDirectory(root() + "/file/sub"));
    EXPECT_FALSE(ensureDirectory(root() + "/file"));
    // Two lines, one from each failing non-quiet call, both tagged CREATEDIR.
    EXPECT_EQ(m_log->lines().size(), 2u);
    EXPECT_TRUE(m_log->has("CREATEDIR", "Failed"));
}

TEST_F(PathUtilTest, IsDirectory) {
    writeText(root() + "/file", "x");
    EXPECT_TRUE(isDirectory(root()));
    EXPECT_FALSE(isDirectory(root() + "/file"));
    EXPECT_FALSE(isDirectory(root() + "/missing"));
}

TEST_F(PathUtilTest, EraseDirectory) {
    // A missing folder counts as already erased.
    EXPECT_TRUE(eraseDirectory(root() + "/missing"));
    writeText(root() + "/d/e/f.txt", "x");
    EXPECT_TRUE(eraseDirectory(root() + "/d"));
    EXPECT_FALSE(exists(root() + "/d"));
    EXPECT_TRUE(m_log->lines().empty());
    writeText(root() + "/file", "x");
    // A regular file is not a folder: it is left in place, and the failure is logged.
    EXPECT_FALSE(eraseDirectory(root() + "/file"));
    EXPECT_TRUE(exists(root() + "/file"));
    EXPECT_TRUE(m_log->has("ERASEDIR", "Failed"));
}

TEST_F(PathUtilTest, EraseDirectoryContentsKeepsTheFolder) {
    // A missing folder counts as success here too. An existing folder is kept but emptied, its
    // subfolders included.
    EXPECT_TRUE(eraseDirectoryContents(root() + "/missing"));
    writeText(root() + "/d/a.txt", "x");
    writeText(root() + "/d/sub/b.txt", "y");
    EXPECT_TRUE(eraseDirectoryContents(root() + "/d"));
    EXPECT_TRUE(isDir(root() + "/d"));
    EXPECT_TRUE(boost::filesystem::is_empty(root() + "/d"));
    writeText(root() + "/file", "x");
    EXPECT_FALSE(eraseDirectoryContents(root() + "/file"));
    EXPECT_TRUE(m_log->has("ERASEDIR", "Failed"));
}

TEST_F(PathUtilTest, EraseFileOnlyRemovesRegularFiles) {
    writeText(root() + "/file", "x");
    EXPECT_TRUE(eraseFile(root() + "/file"));
    EXPECT_FALSE(exists(root() + "/file"));
    // A missing file or a folder gives false without any log line.
    EXPECT_FALSE(eraseFile(root() + "/file"));
    EXPECT_FALSE(eraseFile(root()));
    EXPECT_TRUE(isDir(root()));
    EXPECT_TRUE(m_log->lines().empty());
}

// Permissions do not stop root: as root the case runs as an unprivileged user.
TEST_F(PathUtilTest, EraseFileThatCannotBeRemovedLogs) {
    writeText(root() + "/locked/file", "x");
    testsupport::runWithoutRoot(root(), [&] {
        // Read and execute only on the folder forbid removing entries in it; full access is given
        // back afterwards so the fixture can clean up.
        boost::filesystem::permissions(root() + "/locked", boost::filesystem::owner_read |
                                                               boost::filesystem::owner_exe);
        EXPECT_FALSE(eraseFile(root() + "/locked/file"));
        EXPECT_TRUE(m_log->has("ERASEFILE", "Failed"));
        boost::filesystem::permissions(root() + "/locked", boost::filesystem::owner_all);
    });
}

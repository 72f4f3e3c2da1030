/*
 * Exercises FileHandlerMac directly on files in a temporary folder. A PlatformHandle of 0 stands
 * for no descriptor: failed opens return it, and every call given it, or given a null or empty
 * path, returns 0 or false. The tests cover creating and truncating files, opening read-only or
 * read-write, the position that fileSize and seek leave behind, writes refused on a read-only
 * handle, and setFileTime setting both the access and modification times.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TempDir.h"
#include "sys/PosixFileHandler.h"

using data::FileHandlerMac;
using data::PlatformHandle;

class FileHandlerTest : public TempDir {
protected:
    FileHandlerMac handler;
};

TEST_F(FileHandlerTest, OpenMissingFailsUntilCreated) {
    std::string p = path("f");
    // Opening a missing file returns 0 and does not create it.
    EXPECT_EQ(handler.open(p.c_str(), true), 0u);
    EXPECT_FALSE(handler.canOpen(p.c_str(), true));
    EXPECT_TRUE(handler.createFile(p.c_str()));
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_TRUE(handler.canOpen(p.c_str(), false));
    PlatformHandle h = handler.open(p.c_str(), true);
    EXPECT_NE(h, 0u);
    handler.close(h);
}

// None of these may crash, and each returns 0 or false.
TEST_F(FileHandlerTest, NullOrEmptyPathsAndZeroHandlesDoNothing) {
    EXPECT_FALSE(handler.createFile(nullptr));
    EXPECT_FALSE(handler.createFile(""));
    EXPECT_FALSE(handler.canOpen(nullptr, true));
    EXPECT_EQ(handler.open("", true), 0u);
    handler.unlink(nullptr);
    handler.unlink("");
    handler.close(0);
    char buffer[4];
    EXPECT_EQ(handler.fileSize(0), 0u);
    EXPECT_EQ(handler.read(0, buffer, 4), 0u);
    EXPECT_EQ(handler.write(0, "abcd", 4), 0u);
    EXPECT_FALSE(handler.seek(0, 0));
    EXPECT_FALSE(handler.seekToEnd(0));
}

TEST_F(FileHandlerTest, CreateTruncatesAndSizeLeavesPositionAtEnd) {
    std::string p = path("f");
    writeText(p, "hello world");
    PlatformHandle h = handler.open(p.c_str(), true);
    ASSERT_NE(h, 0u);
    // "hello world" is 11 bytes. fileSize leaves the position at the end, so the next read returns
    // 0; after seek(6), the read gets the last 5 bytes, "world".
    EXPECT_EQ(handler.fileSize(h), 11u);
    char buffer[16];
    EXPECT_EQ(handler.read(h, buffer, sizeof buffer), 0u); // at the end now
    EXPECT_TRUE(handler.seek(h, 6));
    EXPECT_EQ(handler.read(h, buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::string(buffer, 5), "world");
    // The handle was opened with readOnly true, so the write returns 0.
    EXPECT_EQ(handler.write(h, "x", 1), 0u); // read-only descriptor
    handler.close(h);

    EXPECT_TRUE(handler.createFile(p.c_str()));
    EXPECT_EQ(readText(p), "");
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // umask(umask(0)) reads the current mask and puts it back; the new file's mode is 0644 less
    // that mask.
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~umask(umask(0)));
}

TEST_F(FileHandlerTest, WriteReadSeekAndTimes) {
    std::string p = path("f");
    ASSERT_TRUE(handler.createFile(p.c_str()));
    PlatformHandle h = handler.open(p.c_str(), false);
    ASSERT_NE(h, 0u);
    // A zero length or null data writes nothing.
    EXPECT_EQ(handler.write(h, "abc", 0), 0u);
    EXPECT_EQ(handler.write(h, nullptr, 3), 0u);
    EXPECT_EQ(handler.write(h, "abcdef", 6), 6u);
    EXPECT_TRUE(handler.seek(h, 2));
    // "abcdef" becomes "abXYef" after writing "XY" at offset 2; seekToEnd then appends "!", giving
    // "abXYef!".
    EXPECT_EQ(handler.write(h, "XY", 2), 2u);
    EXPECT_TRUE(handler.seekToEnd(h));
    EXPECT_EQ(handler.write(h, "!", 1), 1u);
    // Both times are checked after close, at 1000000000 seconds.
    handler.setFileTime(h, 1000000000);
    handler.close(h);
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(st.st_atime, 1000000000);
    EXPECT_EQ(readText(p), "abXYef!");
    handler.unlink(p.c_str());
    EXPECT_FALSE(exists(p));
}

/*
 * Tests FileManagerMain, which gives out a number for each registered path and opens a descriptor
 * only when lockFileForUse is called. It keeps unlocked descriptors up to an open limit by closing
 * the least recently used one, and stops the program if a locked file is closed or deleted.
 * CountingHandler passes each open and close through to FileHandlerMac and counts them. That lets
 * each test check that lazy opening, reuse and eviction make the expected calls, and that opens
 * and closes balance, meaning no descriptor is left open. computeOpenLimit picks the limit from
 * the descriptor table size and the soft limit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TempDir.h"
#include "data/FileManagerMain.h"
#include "sys/PosixFileHandler.h"

using namespace data;

TEST(FileManagerLimitTest, LimitFollowsDescriptorTable) {
    struct Case {
        long table;
        uint64_t soft;
        uint32_t limit;
    };
    // A soft limit of 0 leaves the table size alone. Otherwise the smaller count decides: 4096
    // with 1024, and 1024 with 4096, both give 341, while a soft limit of 1 gives the floor of
    // 100. Table sizes of 0 and -1 also give 100, and 10240 or more is capped at 2000.
    const Case cases[] = {
        {256, 0, 100},     {10240, 0, 2000},   {1500, 0, 100}, {1203, 0, 100},
        {1800, 0, 200},    {0, 0, 100},        {-1, 0, 100},   {4096, 1024, 341},
        {1024, 4096, 341}, {1000000, 0, 2000}, {600, 0, 200},  {10240, 1, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileManagerMain::computeOpenLimit(c.table, c.soft), c.limit)
            << c.table << " " << c.soft;
    // Whatever this process's real limits are, the result must fall in 100 to 2000.
    data::DescriptorLimits limits = sys::processDescriptorLimits();
    uint32_t own = FileManagerMain::computeOpenLimit(limits.tableSize, limits.softLimit);
    EXPECT_GE(own, 100u);
    EXPECT_LE(own, 2000u);
}

// Counts the descriptors that the manager opens and closes.
class CountingHandler : public FileHandlerMac {
public:
    // Counts every call, including ones that fail.
    PlatformHandle open(const char* path, bool readOnly) override {
        ++opens;
        return FileHandlerMac::open(path, readOnly);
    }
    void close(PlatformHandle handle) override {
        // Only nonzero handles count, so opens equal to closes means every descriptor opened was
        // closed.
        if (handle)
            ++closes;
        FileHandlerMac::close(handle);
    }
    int opens = 0;
    int closes = 0;
};

class FileManagerTest : public TempDir {
protected:
    std::shared_ptr<CountingHandler> handler = std::make_shared<CountingHandler>();
};

TEST_F(FileManagerTest, RegistersOnlyOpenableFiles) {
    // 100 is the open limit.
    FileManagerMain manager(handler, 100);
    EXPECT_EQ(manager.openFile(""), 0u);
    EXPECT_EQ(manager.createFile(""), 0u);
    EXPECT_EQ(manager.openFile(path("missing")), 0u);
    EXPECT_EQ(manager.createFile(path("no/such/dir")), 0u);
    // Numbers start at 1, with 0 meaning failure; registering the same path again gets a new
    // number (2).
    uint32_t created = manager.createFile(path("a"));
    uint32_t opened = manager.openFile(path("a"));
    EXPECT_EQ(created, 1u);
    EXPECT_EQ(opened, 2u);
    // Neither registration went through the handler's open.
    EXPECT_EQ(handler->opens, 0); // opened lazily
    // An unknown number yields a 0 handle, and closeFile and unlockFile ignore it.
    EXPECT_EQ(manager.lockFileForUse(99), 0u);
    manager.closeFile(99); // unknown number: nothing
    manager.unlockFile(99);
}

TEST_F(FileManagerTest, RelockingAnOpenFileCostsNoSystemCall) {
    FileManagerMain manager(handler, 100);
    writeText(path("a"), "data");
    uint32_t n = manager.openFile(path("a"));
    PlatformHandle h = manager.lockFileForUse(n);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(manager.fileSize(h), 4u);
    manager.unlockFile(n);
    // The descriptor stays open across unlock, so relocking returns the same handle with opens
    // still at 1.
    EXPECT_EQ(manager.lockFileForUse(n), h);
    manager.unlockFile(n);
    EXPECT_EQ(handler->opens, 1);
    EXPECT_EQ(manager.openCount(), 1u);
    manager.closeFile(n);
    EXPECT_EQ(handler->closes, 1);
    EXPECT_EQ(manager.openCount(), 0u);
    // After closeFile the number is forgotten.
    EXPECT_EQ(manager.lockFileForUse(n), 0u);
}

TEST_F(FileManagerTest, LeastRecentlyUsedFileIsClosedAtTheLimit) {
    FileManagerMain manager(handler, 100);
    std::vector<uint32_t> numbers;
    // 101 files against a limit of 100, so one open must evict.
    for (int i = 0; i < 101; ++i) {
        uint32_t n = manager.createFile(path("f" + std::to_string(i)));
        ASSERT_NE(n, 0u);
        numbers.push_back(n);
    }
    for (int i = 0; i < 100; ++i) {
        ASSERT_NE(manager.lockFileForUse(numbers[i]), 0u);
        manager.unlockFile(numbers[i]);
    }
    // Touch file 0 again: file 1 becomes the oldest.
    ASSERT_NE(manager.lockFileForUse(numbers[0]), 0u);
    manager.unlockFile(numbers[0]);
    EXPECT_EQ(manager.openCount(), 100u);
    EXPECT_EQ(handler->closes, 0);

    // The 101st open closes file 1, now the least recently used unlocked file, and the count stays
    // at 100.
    ASSERT_NE(manager.lockFileForUse(numbers[100]), 0u);
    manager.unlockFile(numbers[100]);
    EXPECT_EQ(handler->closes, 1);
    EXPECT_EQ(manager.currentHandle(numbers[1]), 0u);
    EXPECT_NE(manager.currentHandle(numbers[0]), 0u);
    EXPECT_EQ(manager.openCount(), 100u);

    // Locking the evicted file reopens it and evicts the next oldest (file 2).
    int opens = handler->opens;
    // Reopening file 1 is a fresh open and evicts file 2, the next oldest.
    ASSERT_NE(manager.lockFileForUse(numbers[1]), 0u);
    EXPECT_EQ(handler->opens, opens + 1);
    EXPECT_EQ(manager.currentHandle(numbers[2]), 0u);
    manager.unlockFile(numbers[1]);
    for (uint32_t n : numbers)
        manager.closeFile(n);
    EXPECT_EQ(manager.openCount(), 0u);
    EXPECT_EQ(handler->opens, handler->closes);
}

TEST_F(FileManagerTest, LockedFilesAreNeverEvicted) {
    // A limit of 2 with three files locked at once.
    FileManagerMain manager(handler, 2);
    uint32_t a = manager.createFile(path("a"));
    uint32_t b = manager.createFile(path("b"));
    uint32_t c = manager.createFile(path("c"));
    PlatformHandle ha = manager.lockFileForUse(a);
    PlatformHandle hb = manager.lockFileForUse(b);
    // Locked files are not candidates, so the count goes to 3. Unlocking does not bring it back
    // down.
    PlatformHandle hc = manager.lockFileForUse(c); // over the limit: nothing to evict
    EXPECT_NE(hc, 0u);
    EXPECT_EQ(manager.currentHandle(a), ha);
    EXPECT_EQ(manager.currentHandle(b), hb);
    EXPECT_EQ(manager.write(ha, "x", 1), 1u);
    manager.unlockFile(a);
    manager.unlockFile(b);
    manager.unlockFile(c);
    EXPECT_EQ(manager.openCount(), 3u);
    manager.closeFile(b); // from the middle of the list
    manager.closeFile(a);
    manager.closeFile(c);
    EXPECT_EQ(handler->opens, handler->closes);
}

TEST_F(FileManagerTest, DeleteFileRemovesItFromDisk) {
    FileManagerMain manager(handler, 100);
    uint32_t n = manager.createFile(path("a"));
    PlatformHandle h = manager.lockFileForUse(n);
    manager.write(h, "abc", 3);
    manager.unlockFile(n);
    // deleteFile closes the descriptor and unlinks the file; a second call on the same number does
    // nothing.
    manager.deleteFile(n);
    EXPECT_FALSE(exists(path("a")));
    EXPECT_EQ(manager.openCount(), 0u);
    manager.deleteFile(n); // already gone: nothing
}

TEST_F(FileManagerTest, ClosingOrDeletingALockedFileStopsTheProgram) {
    // The threadsafe style runs each death test in a freshly started copy of the test program. The
    // expected message must name closeFile and the failed check !closing->locked.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto closeLocked = [this] {
        FileManagerMain manager(handler, 100);
        uint32_t n = manager.createFile(path("a"));
        manager.lockFileForUse(n);
        manager.closeFile(n);
    };
    auto deleteLocked = [this] {
        FileManagerMain manager(handler, 100);
        uint32_t n = manager.createFile(path("b"));
        manager.lockFileForUse(n);
        manager.deleteFile(n);
    };
    EXPECT_DEATH(closeLocked(), "closeFile.*FileManager.*!closing->locked");
    EXPECT_DEATH(deleteLocked(), "closeFile.*FileManager.*!closing->locked");
}

TEST_F(FileManagerTest, ConcurrentUseOfSeparateFiles) {
    // A limit of 3 with 8 files and four threads forces evictions while other threads hold their
    // locks. Thread t alternates between files t*2 and t*2+1, so each file gets 100 of the 200
    // writes.
    FileManagerMain manager(handler, 3);
    std::vector<uint32_t> numbers;
    for (int i = 0; i < 8; ++i)
        numbers.push_back(manager.createFile(path("f" + std::to_string(i))));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                uint32_t n = numbers[(t * 2 + round % 2)];
                PlatformHandle h = manager.lockFileForUse(n);
                ASSERT_NE(h, 0u);
                // A descriptor reopened after eviction starts at offset 0, so without this seek
                // the write would overwrite the first byte instead of appending.
                manager.seekToEnd(h);
                manager.write(h, "x", 1);
                manager.unlockFile(n);
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(readText(path("f" + std::to_string(i))).size(), 100u) << i;
    for (uint32_t n : numbers)
        manager.closeFile(n);
    EXPECT_EQ(handler->opens, handler->closes);
}

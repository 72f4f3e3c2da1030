/*
 * Checks the data layer's DataFile against real files in a TempDir fixture. Files come from
 * OpenReadOnlyFile or NewEmptyFile. The tests pin down several rules: reads are clipped to the
 * file's size, writes are ignored on read-only or invalid files, close decides whether a file is
 * kept or deleted, copyTo hands data on in blocks, writes past the end fill the gap with zeros,
 * and each file keeps the file manager it was made under. No test sets up the file system: the
 * platform layer's system files are already in place before main runs.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TempDir.h"
#include "data/DataFile.h"
#include "data/FileManager.h"
#include "data/FileManagerMain.h"
#include "sys/PosixFileHandler.h"

using data::DataFile;

namespace {

// Collects what copyTo hands on.
class CollectingSink : public data::DataSink {
public:
    // Only write records anything: it appends the bytes and counts the calls, so a test can check
    // how many blocks copyTo handed on. The other sink methods are no-ops that return 0.
    void write(const void* bytes, uint64_t count) override {
        text.append(static_cast<const char*>(bytes), count);
        ++calls;
    }
    void fill(uint8_t, uint64_t) override {}
    uint64_t writeAt(uint64_t, const void*, uint64_t) override { return 0; }
    uint64_t writeAtEx(uint64_t, const void*, uint64_t, bool) override { return 0; }
    std::string text;
    int calls = 0;
};

} // namespace

class DataFileTest : public TempDir {};

// Nothing in this program installs the system's files: linking the platform
// layer puts them behind the data layer before main().
TEST_F(DataFileTest, AProgramThatLinksThePlatformLayerNeedsNoSetUpForFiles) {
    // "from disk" is 9 bytes. The buffer starts zeroed, so its terminator survives the read and
    // EXPECT_STREQ works.
    writeText(path("given"), "from disk");
    auto file = DataFile::OpenReadOnlyFile(path("given"));
    ASSERT_TRUE(file->isValid());
    char buffer[16] = {};
    EXPECT_EQ(file->read(0, buffer, sizeof buffer), 9u);
    EXPECT_STREQ(buffer, "from disk");
}

// A missing file still gives a non-null object. It is invalid and read-only, with size 0 and reads
// of 0 bytes.
TEST_F(DataFileTest, MissingFileGivesContainerWithoutFile) {
    auto file = DataFile::OpenReadOnlyFile(path("missing"));
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->isValid());
    EXPECT_TRUE(file->isReadOnly());
    char buffer[8];
    EXPECT_EQ(file->size(), 0u);
    EXPECT_EQ(file->read(0, buffer, sizeof buffer), 0u);
    file->close();
    // A file made with an empty name is invalid too, and both write and writeAt do nothing on it.
    auto none = DataFile::NewEmptyFile("");
    EXPECT_FALSE(none->isValid());
    none->write("abc", 3);
    EXPECT_EQ(none->writeAt(0, "abc", 3), 0u);
    EXPECT_EQ(none->size(), 0u);
}

TEST_F(DataFileTest, InterfaceQueriesAnswerNo) {
    auto file = DataFile::NewEmptyFile(path("f"));
    EXPECT_FALSE(file->isMemoryBacked());
    EXPECT_FALSE(file->isTemporary());
    EXPECT_FALSE(file->isCompressed());
    EXPECT_FALSE(file->isShared());
    // name() is empty even though the file was made with a path.
    EXPECT_EQ(file->name(), "");
    EXPECT_FALSE(file->isReadOnly());
}

// A file that was created but never written is removed at close.
TEST_F(DataFileTest, EmptyUnwrittenFileIsDeletedWrittenFileIsKept) {
    DataFile::NewEmptyFile(path("empty"))->close();
    EXPECT_FALSE(exists(path("empty")));
    {
        auto file = DataFile::NewEmptyFile(path("kept"));
        file->write("abc", 3);
        // Writing from a null pointer and filling with a count of 0 add nothing, so only "abc"
        // reaches the disk.
        file->write(nullptr, 3);
        file->fill('z', 0);
    } // the destructor closes
    EXPECT_EQ(readText(path("kept")), "abc");
}

TEST_F(DataFileTest, MarkForDeletionAndMakeReadOnlyDecideAtClose) {
    auto marked = DataFile::NewEmptyFile(path("marked"));
    marked->write("content", 7);
    marked->markForDeletion();
    marked->close();
    EXPECT_FALSE(exists(path("marked")));

    // This file stays on disk although nothing was written to it, unlike the unwritten file in the
    // previous test. Making it read-only keeps it at close and makes later marks and writes
    // no-ops.
    auto frozen = DataFile::NewEmptyFile(path("frozen"));
    frozen->makeReadOnly();
    frozen->markForDeletion(); // ignored on a read-only file
    frozen->write("x", 1);     // ignored too
    frozen->close();
    EXPECT_TRUE(exists(path("frozen")));
    EXPECT_EQ(readText(path("frozen")), "");

    writeText(path("existing"), "keep me");
    // Opened read-only, the file ignores both the deletion mark and the writes, so its content
    // survives.
    auto reader = DataFile::OpenReadOnlyFile(path("existing"));
    reader->markForDeletion();
    reader->write("more", 4);
    EXPECT_EQ(reader->writeAt(0, "XX", 2), 0u);
    reader->close();
    EXPECT_EQ(readText(path("existing")), "keep me");
}

TEST_F(DataFileTest, CreatingTruncatesAnExistingFile) {
    writeText(path("f"), "old content");
    auto file = DataFile::NewEmptyFile(path("f"));
    EXPECT_EQ(file->size(), 0u);
    file->write("new", 3);
    file->close();
    EXPECT_EQ(readText(path("f")), "new");
}

// Each byte is i * 7, so a read from the wrong offset shows up as a mismatch.
TEST_F(DataFileTest, ReadsAreClippedToTheFile) {
    std::string content(4096, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    writeText(path("f"), content);
    auto file = DataFile::OpenReadOnlyFile(path("f"));
    std::string buffer(5000, '\0');
    EXPECT_EQ(file->read(0, buffer.data(), 5000), 4096u);
    EXPECT_EQ(buffer.substr(0, 4096), content);
    EXPECT_EQ(file->read(4096, buffer.data(), 10), 0u);
    EXPECT_EQ(file->read(5000, buffer.data(), 10), 0u);
    // From offset 4090 only 4096 − 4090 = 6 bytes remain in the file.
    EXPECT_EQ(file->read(4090, buffer.data(), 100), 6u);
    EXPECT_EQ(buffer.substr(0, 6), content.substr(4090));
    // A null buffer reads nothing.
    EXPECT_EQ(file->read(0, nullptr, 10), 0u);
}

TEST_F(DataFileTest, CopyToPassesBlocksToTheSink) {
    std::string content(10000, 'q');
    content[9999] = 'e';
    writeText(path("f"), content);
    auto file = DataFile::OpenReadOnlyFile(path("f"));
    CollectingSink all;
    // Asking for 20000 bytes is clipped to the file's 10000. Those come in blocks of 4096 + 4096 +
    // 1808.
    EXPECT_EQ(file->copyTo(0, all, 20000), 10000u);
    EXPECT_EQ(all.text, content);
    EXPECT_EQ(all.calls, 3); // 4096 + 4096 + 1808
    CollectingSink part;
    // Offsets 9990 to 9994 are all 'q'; the 'e' at 9999 lies outside the range.
    EXPECT_EQ(file->copyTo(9990, part, 5), 5u);
    EXPECT_EQ(part.text, "qqqqq");
    CollectingSink none;
    // Starting at the end, nothing is copied and the sink's write is never called.
    EXPECT_EQ(file->copyTo(10000, none, 5), 0u);
    EXPECT_EQ(none.calls, 0);
}

TEST_F(DataFileTest, WriteAtExtendsWithZerosOnlyWhenAsked) {
    auto file = DataFile::NewEmptyFile(path("f"));
    file->write("abcd", 4);
    EXPECT_EQ(file->writeAtEx(10, "XY", 2, false), 0u);
    EXPECT_EQ(file->size(), 4u);
    // The file is 4 bytes long. Zeros fill offsets 4 through 9, then "XY" follows, so 8 bytes are
    // written and the size is 12.
    EXPECT_EQ(file->writeAtEx(10, "XY", 2, true), 8u); // 6 zeros + 2 bytes
    EXPECT_EQ(readText(path("f")), std::string("abcd\0\0\0\0\0\0XY", 12));
    // Partly inside: without extend only the inside part is written.
    EXPECT_EQ(file->writeAtEx(10, "123", 3, false), 2u);
    // writeAt grows the file here: the size goes from 12 to 14, so "1789" ends the file.
    EXPECT_EQ(file->writeAt(11, "789", 3), 3u);
    EXPECT_EQ(readText(path("f")), std::string("abcd\0\0\0\0\0\0"
                                               "1789",
                                               14));
    EXPECT_EQ(file->writeAt(0, "", 0), 0u);
    // A long gap is written in pieces.
    EXPECT_EQ(file->writeAt(100, "!", 1), 87u);
    EXPECT_EQ(file->size(), 101u);
    file->close();
}

TEST_F(DataFileTest, FillAppendsCopiesOfAByte) {
    auto file = DataFile::NewEmptyFile(path("f"));
    file->fill('a', 70);
    file->write("|", 1);
    file->fill('b', 3);
    file->close();
    // fill and write both append in call order.
    EXPECT_EQ(readText(path("f")), std::string(70, 'a') + "|bbb");
}

TEST_F(DataFileTest, SetFileTimeOnlyOnWritableFiles) {
    auto file = DataFile::NewEmptyFile(path("f"));
    file->write("x", 1);
    // The time set on a writable file becomes its modification time once it is closed.
    file->setFileTime(1000000000);
    file->close();
    struct stat st {};
    ASSERT_EQ(stat(path("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    auto reader = DataFile::OpenReadOnlyFile(path("f"));
    // On a read-only file the alternative setter leaves the modification time unchanged.
    reader->setFileTimeAlt(2000000000);
    reader->close();
    ASSERT_EQ(stat(path("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
}

TEST_F(DataFileTest, FilesKeepTheManagerTheyWereMadeWith) {
    auto previous = data::fileManager();
    ASSERT_TRUE(previous);
    EXPECT_EQ(data::fileManager(), previous); // one process-wide manager
    auto own =
        std::make_shared<data::FileManagerMain>(std::make_shared<data::FileHandlerMac>(), 100);
    auto before = DataFile::NewEmptyFile(path("before"));
    std::shared_ptr<DataFile> after;
    {
        // Only "after" is made while `own` is in force, so `own` counts a single open file.
        data::ScopedFileManager scope(own);
        after = DataFile::NewEmptyFile(path("after"));
        before->write("1", 1);
        after->write("2", 1);
        EXPECT_EQ(own->openCount(), 1u);
    }
    EXPECT_EQ(data::fileManager(), previous);
    before->close();
    // Closing "after" after the scope has ended still brings `own`'s count to 0. That shows the
    // file went on using the manager it was made with.
    after->close();
    EXPECT_EQ(own->openCount(), 0u);
    EXPECT_EQ(readText(path("before")), "1");
    EXPECT_EQ(readText(path("after")), "2");
}

TEST_F(DataFileTest, ManyFilesStayWithinTheDescriptorLimit) {
    std::vector<std::shared_ptr<DataFile>> files;
    // 300 files are created and written, and all of them are held at once.
    for (int i = 0; i < 300; ++i) {
        files.push_back(DataFile::NewEmptyFile(path("f" + std::to_string(i))));
        files.back()->write("x", 1);
    }
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(files[i]->size(), 1u);
    // Clearing the vector closes every file. Each one was written, so each is kept on disk, as the
    // last one shows.
    files.clear();
    EXPECT_EQ(readText(path("f299")), "x");
}

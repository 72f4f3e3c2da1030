/*
 * Checks that data files neither open nor keep writes before any system file handler is installed,
 * and that stderr then carries one message naming both install calls. It then checks that the
 * first handler installed serves every later file operation and that a second install is ignored.
 * MemoryFileHandler keeps each file as a string keyed by name and each open handle as a name and
 * position, so the test can compare exactly what DataFile wrote.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "data/DataFile.h"
#include "data/FileManager.h"

// This program links the data layer alone: nothing has installed the
// system's files, as in a program that never started the platform layer.

namespace {

// Files kept in memory by name; a handle is the file's number plus 1.
class MemoryFileHandler : public data::PlatformFileHandler {
public:
    // Creating a name that already exists empties it: operator[] either inserts an empty string or
    // returns the old one, which is then cleared.
    bool createFile(const char* path) override {
        m_files[path].clear();
        return true;
    }
    bool canOpen(const char* path, bool) override { return m_files.count(path) != 0; }
    // An unknown name gives handle 0, which therefore signals failure; real handles start at 1
    // because m_last is incremented before use.
    data::PlatformHandle open(const char* path, bool) override {
        auto found = m_files.find(path);
        if (found == m_files.end())
            return 0;
        // Each open gets a new handle number and starts reading and writing at position 0; numbers
        // are not reused after close.
        m_open[++m_last] = {found->first, 0};
        return m_last;
    }
    void close(data::PlatformHandle handle) override { m_open.erase(handle); }
    void unlink(const char* path) override { m_files.erase(path); }
    uint64_t fileSize(data::PlatformHandle handle) override { return file(handle).size(); }
    bool seek(data::PlatformHandle handle, uint64_t offset) override {
        m_open[handle].position = offset;
        return true;
    }
    bool seekToEnd(data::PlatformHandle handle) override {
        m_open[handle].position = file(handle).size();
        return true;
    }
    uint64_t write(data::PlatformHandle handle, const void* bytes, uint64_t count) override {
        std::string& text = file(handle);
        uint64_t& position = m_open[handle].position;
        // Writing past the end grows the string first, filling any gap with NUL bytes; e.g. 4
        // bytes at position 2 of a 3-byte file resize it to 6 before replace overwrites bytes 2 to
        // 5.
        text.resize(std::max<uint64_t>(text.size(), position + count));
        text.replace(position, count, static_cast<const char*>(bytes), count);
        position += count;
        return count;
    }
    uint64_t read(data::PlatformHandle handle, void* buffer, uint64_t count) override {
        std::string& text = file(handle);
        uint64_t& position = m_open[handle].position;
        // At or past the end nothing is read; otherwise at most what remains, e.g. 8 requested at
        // position 1 of "text" gives 3.
        uint64_t n = position < text.size() ? std::min<uint64_t>(count, text.size() - position) : 0;
        text.copy(static_cast<char*>(buffer), n, position);
        position += n;
        return n;
    }
    void setFileTime(data::PlatformHandle, int64_t) override {}
    void setFileTimeAlt(data::PlatformHandle, int64_t) override {}

    // Public so the test can compare stored contents directly.
    std::map<std::string, std::string> m_files;

private:
    struct OpenFile {
        std::string name;
        uint64_t position = 0;
    };
    // Resolves a handle to its content through the name recorded at open.
    std::string& file(data::PlatformHandle handle) { return m_files[m_open[handle].name]; }
    std::map<data::PlatformHandle, OpenFile> m_open;
    data::PlatformHandle m_last = 0;
};

} // namespace

TEST(SystemFileHandler, NothingOpensUntilInstalledThenTheFirstInstalledHandlerServes) {
    // Before: nothing opens, and the program is told once why and what to do.
    testing::internal::CaptureStderr();
    auto early = data::DataFile::NewEmptyFile("early.txt");
    EXPECT_FALSE(early->isValid());
    early->write("lost", 4);
    early->close();
    // A failed read-only open is the second failure, yet the message must still appear only once.
    EXPECT_FALSE(data::DataFile::OpenReadOnlyFile("early.txt")->isValid());
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("no file handler is installed"), std::string::npos) << told;
    EXPECT_NE(told.find("sys::useSystemFiles()"), std::string::npos) << told;
    EXPECT_NE(told.find("data::installSystemFileHandler()"), std::string::npos) << told;
    // find and rfind agree only when the prefix occurs at most once, so this checks the
    // explanation was printed a single time.
    EXPECT_EQ(told.find("orbela-tandem:"), told.rfind("orbela-tandem:")) << told;

    auto memory = std::make_shared<MemoryFileHandler>();
    // The first install wins; the empty file map of the second handler below confirms the later
    // install changed nothing.
    data::installSystemFileHandler(memory, data::DescriptorLimits{300, 0});
    auto ignored = std::make_shared<MemoryFileHandler>();
    data::installSystemFileHandler(ignored, data::DescriptorLimits{});

    auto file = data::DataFile::NewEmptyFile("kept.txt");
    ASSERT_TRUE(file->isValid());
    file->write("text", 4);
    file->close();
    EXPECT_EQ(memory->m_files, (std::map<std::string, std::string>{{"kept.txt", "text"}}));
    EXPECT_TRUE(ignored->m_files.empty());

    auto reader = data::DataFile::OpenReadOnlyFile("kept.txt");
    char buffer[8] = {};
    // The first argument acts as the offset: of the 4 bytes in "text" only 3 remain after offset
    // 1, and the zeroed buffer keeps "ext" terminated.
    EXPECT_EQ(reader->read(1, buffer, sizeof buffer), 3u);
    EXPECT_STREQ(buffer, "ext");
}

#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "data/FileManager.h"
#include "data/PlatformFileHandler.h"

namespace data {

// Registers files by number and opens them lazily. Files that are open but
// not locked by a caller stay open in least-recently-used order; when the
// number of open files reaches the limit, the oldest of them is closed.
// Broken invariants of that list stop the program with a message naming the
// operation, "FileManager" and the failed condition.
class FileManagerMain : public FileManager {
public:
    // openLimit is usually computeOpenLimit() of the process's descriptor
    // limits; 0 counts as 1.
    FileManagerMain(std::shared_ptr<PlatformFileHandler> handler, uint32_t openLimit);
    // Closes the files still open.
    ~FileManagerMain() override;

    FileManagerMain(const FileManagerMain&) = delete;
    FileManagerMain& operator=(const FileManagerMain&) = delete;

    // The limit for a descriptor table size and a soft resource limit (0 when
    // it cannot be read).
    static uint32_t computeOpenLimit(long tableSize, uint64_t softLimit);

    uint32_t openFile(const std::string& path) override;
    uint32_t createFile(const std::string& path) override;
    void closeFile(uint32_t number) override;
    void deleteFile(uint32_t number) override;
    PlatformHandle lockFileForUse(uint32_t number) override;
    void unlockFile(uint32_t number) override;
    uint64_t fileSize(PlatformHandle handle) override;
    bool seek(PlatformHandle handle, uint64_t offset) override;
    bool seekToEnd(PlatformHandle handle) override;
    uint64_t write(PlatformHandle handle, const void* bytes, uint64_t count) override;
    uint64_t read(PlatformHandle handle, void* buffer, uint64_t count) override;
    void setFileTime(PlatformHandle handle, int64_t seconds) override;
    void setFileTimeAlt(PlatformHandle handle, int64_t seconds) override;

    // How many files are kept open at most.
    uint32_t openLimit() const { return m_openLimit; }
    // How many files are open now.
    uint32_t openCount();
    // The platform handle of a registered file, 0 when it is not open.
    PlatformHandle currentHandle(uint32_t number);

private:
    struct Record {
        std::string path;
        PlatformHandle platformFile = 0;
        bool readOnly = true;
        bool locked = false;
        uint32_t number = 0;
        Record* next = nullptr;
        Record* prev = nullptr;
    };

    uint32_t registerFile(const std::string& path, bool readOnly);
    Record* find(uint32_t number);
    bool inList(const Record* record) const;
    void appendNewest(Record* record, const char* operation);
    void unlink(Record* record, const char* operation);
    void checkEnds(const char* operation) const;
    void closeRecordHandle(Record* record, const char* operation);

    std::shared_ptr<PlatformFileHandler> m_handler;
    std::mutex m_mutex;
    uint32_t m_nextNumber = 1;
    std::map<uint32_t, std::unique_ptr<Record>> m_records;
    Record* m_oldestOpenUnlocked = nullptr;
    Record* m_newestOpenUnlocked = nullptr;
    uint32_t m_openCount = 0;
    uint32_t m_openLimit = 100;
};

} // namespace data

#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "data/PlatformFileHandler.h"

namespace data {

// Registers files by number and opens them lazily; see FileManagerMain.
class FileManager {
public:
    virtual ~FileManager() = default;
    virtual uint32_t openFile(const std::string& path) = 0;
    virtual uint32_t createFile(const std::string& path) = 0;
    virtual void closeFile(uint32_t number) = 0;
    virtual void deleteFile(uint32_t number) = 0;
    virtual PlatformHandle lockFileForUse(uint32_t number) = 0;
    virtual void unlockFile(uint32_t number) = 0;
    virtual uint64_t fileSize(PlatformHandle handle) = 0;
    virtual bool seek(PlatformHandle handle, uint64_t offset) = 0;
    virtual bool seekToEnd(PlatformHandle handle) = 0;
    virtual uint64_t write(PlatformHandle handle, const void* bytes, uint64_t count) = 0;
    virtual uint64_t read(PlatformHandle handle, void* buffer, uint64_t count) = 0;
    virtual void setFileTime(PlatformHandle handle, int64_t seconds) = 0;
    virtual void setFileTimeAlt(PlatformHandle handle, int64_t seconds) = 0;
};

// The process-wide file manager slot (recursive mutex). The getter creates a
// FileManagerMain over the installed system file handler on first use.
// Before a handler is installed it hands out a manager that opens nothing,
// and creates the real one at the first call after the installation.
std::shared_ptr<FileManager> fileManager();

// Installs the handler of the system's files and the descriptor limits the
// open-file limit is computed from. The platform layer calls it
// (sys::useSystemFiles) at a program's start: this layer makes no system
// call itself. The first installation holds; later ones are ignored.
void installSystemFileHandler(std::shared_ptr<PlatformFileHandler> handler,
                              DescriptorLimits limits);

// Puts another file manager in force for its lifetime (a test's own) and
// restores the one before it on destruction. Scopes end in the reverse
// order of their making. Files keep the manager they were made with.
class ScopedFileManager {
public:
    explicit ScopedFileManager(std::shared_ptr<FileManager> manager);
    ~ScopedFileManager();
    ScopedFileManager(const ScopedFileManager&) = delete;
    ScopedFileManager& operator=(const ScopedFileManager&) = delete;

private:
    std::shared_ptr<FileManager> m_previous;
};

} // namespace data

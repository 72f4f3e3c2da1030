#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "data/PlatformFileHandler.h"

namespace data {

// Registers files by number and opens them lazily; see FileManagerMain. A
// caller locks a file for each access, which gives the handle to use with
// the handle operations, and unlocks it afterwards.
class FileManager {
public:
    virtual ~FileManager() = default;

    // Registers an existing file for reading; its number, 0 when the path is
    // empty or the file does not open for reading.
    virtual uint32_t openFile(const std::string& path) = 0;
    // Creates (or empties) the file and registers it for reading and
    // writing; its number, 0 when it cannot be created.
    virtual uint32_t createFile(const std::string& path) = 0;
    // Forgets a registered file, closing it when open. The file must not be
    // locked; an unknown number does nothing.
    virtual void closeFile(uint32_t number) = 0;
    // closeFile(), then removes the file.
    virtual void deleteFile(uint32_t number) = 0;
    // Opens the file when needed and keeps it open until unlockFile(); its
    // handle, 0 when it cannot be opened or the number is unknown.
    virtual PlatformHandle lockFileForUse(uint32_t number) = 0;
    // Ends a use begun with lockFileForUse(); the file may stay open.
    virtual void unlockFile(uint32_t number) = 0;

    // The handle operations of PlatformFileHandler, on a locked file's handle.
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
// Before a handler is installed it hands out a manager that opens nothing
// (and says so once on the standard error stream), and creates the real one
// at the first call after the installation.
std::shared_ptr<FileManager> fileManager();

// Installs the handler of the system's files and the descriptor limits the
// open-file limit is computed from. The platform layer calls it
// (sys::useSystemFiles) before main() of every program that links it: this
// layer makes no system call itself. The first installation holds; later
// ones are ignored.
void installSystemFileHandler(std::shared_ptr<PlatformFileHandler> handler,
                              DescriptorLimits limits);

// Puts another file manager in force for its lifetime (a test's own) and
// restores the one before it on destruction. Scopes end in the reverse
// order of their making. Files keep the manager they were made with.
class ScopedFileManager {
public:
    // Puts the manager in force.
    explicit ScopedFileManager(std::shared_ptr<FileManager> manager);
    // Puts the manager before it back.
    ~ScopedFileManager();
    ScopedFileManager(const ScopedFileManager&) = delete;
    ScopedFileManager& operator=(const ScopedFileManager&) = delete;

private:
    std::shared_ptr<FileManager> m_previous;
};

} // namespace data

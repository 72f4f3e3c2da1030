/*
 * Keeps the process-wide file manager in a slot guarded by a recursive mutex, next to the system
 * file handler and descriptor limits that installSystemFileHandler() stores there. fileManager()
 * returns the manager in force and builds a FileManagerMain over the installed handler at its
 * first call after installation. Before installation each call gets a throwaway manager over a
 * handler that opens nothing and reports that once. ScopedFileManager swaps another manager into
 * the slot and swaps the previous one back on destruction, so scopes must nest.
 */
#include "data/FileManager.h"

#include <cstdio>
#include <mutex>

#include "data/FileManagerMain.h"

namespace data {
namespace {

// manager is the one in force, built or put there by a scope; systemHandler and systemLimits stay
// empty until installSystemFileHandler() runs.
struct ManagerSlot {
    std::recursive_mutex mutex;
    std::shared_ptr<FileManager> manager;
    std::shared_ptr<PlatformFileHandler> systemHandler;
    DescriptorLimits systemLimits;
};

// Says once, on the standard error stream, why no data file opens.
void reportNoFileHandler() {
    // call_once prints the message at most once per process, however many opens fail and on
    // whichever threads.
    static std::once_flag once;
    std::call_once(once, [] {
        std::fputs("orbela-tandem: data files open nothing: no file handler is installed. "
                   "A program that links the platform layer (sys) has sys::useSystemFiles() "
                   "install the system's files before main(); one that links the data layer "
                   "alone installs a handler with data::installSystemFileHandler().\n",
                   stderr);
    });
}

// Stands in for the system's files until a handler is installed: nothing
// opens, so a data file made that early is invalid rather than silently
// somewhere else, and the program is told why.
class NoFileHandler : public PlatformFileHandler {
public:
    bool createFile(const char*) override {
        reportNoFileHandler();
        return false;
    }
    bool canOpen(const char*, bool) override {
        reportNoFileHandler();
        return false;
    }
    // A handle of 0 is the failure value that FileManagerMain::lockFileForUse() checks for, so a
    // file locked through this handler yields no handle.
    PlatformHandle open(const char*, bool) override {
        reportNoFileHandler();
        return 0;
    }
    void close(PlatformHandle) override {}
    void unlink(const char*) override {}
    uint64_t fileSize(PlatformHandle) override { return 0; }
    bool seek(PlatformHandle, uint64_t) override { return false; }
    bool seekToEnd(PlatformHandle) override { return false; }
    uint64_t write(PlatformHandle, const void*, uint64_t) override { return 0; }
    uint64_t read(PlatformHandle, void*, uint64_t) override { return 0; }
    void setFileTime(PlatformHandle, int64_t) override {}
    void setFileTimeAlt(PlatformHandle, int64_t) override {}
};

// Never destroyed: data files may be closed by static destructors at exit.
ManagerSlot& slot() {
    static ManagerSlot* const value = new ManagerSlot();
    return *value;
}

} // namespace

std::shared_ptr<FileManager> fileManager() {
    ManagerSlot& s = slot();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // A manager already built or put in force by a ScopedFileManager wins over the installed
    // handler.
    if (s.manager)
        return s.manager;
    // Not stored in the slot, so the first call after installation still builds the real manager;
    // the limit of 1 matters little, since nothing ever opens.
    if (!s.systemHandler)
        return std::make_shared<FileManagerMain>(std::make_shared<NoFileHandler>(), 1);
    // For example a table size of 1024 and a soft limit of 0 give an open limit of 341.
    s.manager = std::make_shared<FileManagerMain>(
        s.systemHandler,
        FileManagerMain::computeOpenLimit(s.systemLimits.tableSize, s.systemLimits.softLimit));
    return s.manager;
}

void installSystemFileHandler(std::shared_ptr<PlatformFileHandler> handler,
                              DescriptorLimits limits) {
    ManagerSlot& s = slot();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // A null handler is ignored, so it cannot block a later real installation.
    if (s.systemHandler || !handler)
        return;
    s.systemHandler = std::move(handler);
    s.systemLimits = limits;
}

ScopedFileManager::ScopedFileManager(std::shared_ptr<FileManager> manager) {
    ManagerSlot& s = slot();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // The previous manager may be null; putting null back later makes the next fileManager() build
    // the real manager again.
    m_previous = std::move(s.manager);
    s.manager = std::move(manager);
}

ScopedFileManager::~ScopedFileManager() {
    ManagerSlot& s = slot();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.manager = std::move(m_previous);
}

} // namespace data

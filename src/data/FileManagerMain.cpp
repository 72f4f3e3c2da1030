/*
 * Maps numbers to records that hold a path, an access mode and, once opened, a platform handle.
 * lockFileForUse() opens a file lazily and marks it locked; unlockFile() puts a still-open record
 * at the newest end of an intrusive doubly linked list of open, unlocked records. When the open
 * count has reached the limit, the next open first closes the oldest record in that list. Records,
 * list and count are guarded by m_mutex, while the handle operations take no lock and pass
 * straight to the handler. A broken list invariant aborts the process.
 */
#include "data/FileManagerMain.h"

#include <cstdio>
#include <cstdlib>

namespace data {
namespace {

// The message is flushed before abort() so that it reaches the stream.
[[noreturn]] void assertionFailed(const char* operation, const char* condition) {
    std::fprintf(stderr, "Assertion failed in %s (FileManager): %s\n", operation, condition);
    std::fflush(stderr);
    std::abort();
}

} // namespace

// The do/while wrapper makes the macro a single statement, so it is safe after an unbraced if.
#define OT_FM_ASSERT(operation, condition)                                                         \
    do {                                                                                           \
        if (!(condition))                                                                          \
            assertionFailed(operation, #condition);                                                \
    } while (false)

FileManagerMain::FileManagerMain(std::shared_ptr<PlatformFileHandler> handler, uint32_t openLimit)
    : m_handler(std::move(handler)), m_openLimit(openLimit == 0 ? 1 : openLimit) {}

FileManagerMain::~FileManagerMain() {
    // Every open handle is closed, locked or not; the map frees the records.
    for (auto& [number, record] : m_records)
        if (record->platformFile != 0)
            m_handler->close(record->platformFile);
}

// Worked values: table 1024 with no soft limit gives 341; a soft limit of 65536 gives 21845 - 400,
// capped at 2000; n = 1203 gives 1, raised to 100; an unreadable table size (0 or less) counts as
// 100, giving 33, raised to 100.
uint32_t FileManagerMain::computeOpenLimit(long tableSize, uint64_t softLimit) {
    uint64_t n = tableSize > 0 ? static_cast<uint64_t>(tableSize) : 100;
    if (softLimit != 0 && softLimit < n)
        n = softLimit;
    uint64_t m = n / 3;
    // Only from n = 1203 upward is m at least 401, so subtracting 400 cannot wrap.
    if (n >= 1203)
        m -= 400;
    if (m < 100)
        m = 100;
    if (m > 2000)
        m = 2000;
    return static_cast<uint32_t>(m);
}

// The record is filled before the lock is taken; only numbering and insertion happen under it.
// Registering opens nothing.
uint32_t FileManagerMain::registerFile(const std::string& path, bool readOnly) {
    auto record = std::make_unique<Record>();
    record->path = path;
    record->readOnly = readOnly;
    std::lock_guard<std::mutex> lock(m_mutex);
    uint32_t number = m_nextNumber++;
    // Numbering skips 0 when it wraps, because 0 is the failure value of openFile() and
    // createFile().
    if (m_nextNumber == 0)
        m_nextNumber = 1;
    record->number = number;
    m_records[number] = std::move(record);
    return number;
}

uint32_t FileManagerMain::openFile(const std::string& path) {
    // The check is a read-only open test; no handle is kept until lockFileForUse().
    if (path.empty() || !m_handler->canOpen(path.c_str(), true))
        return 0;
    return registerFile(path, true);
}

uint32_t FileManagerMain::createFile(const std::string& path) {
    if (path.empty() || !m_handler->createFile(path.c_str()))
        return 0;
    return registerFile(path, false);
}

FileManagerMain::Record* FileManagerMain::find(uint32_t number) {
    auto it = m_records.find(number);
    return it == m_records.end() ? nullptr : it->second.get();
}

// A record alone in the list has both links null, so only the oldest-end pointer tells it apart
// from an unlisted record.
bool FileManagerMain::inList(const Record* record) const {
    return record->prev != nullptr || record->next != nullptr || m_oldestOpenUnlocked == record;
}

void FileManagerMain::checkEnds(const char* operation) const {
    OT_FM_ASSERT(operation, (m_oldestOpenUnlocked == nullptr) == (m_newestOpenUnlocked == nullptr));
    OT_FM_ASSERT(operation,
                 m_oldestOpenUnlocked == nullptr || m_oldestOpenUnlocked->prev == nullptr);
    OT_FM_ASSERT(operation,
                 m_newestOpenUnlocked == nullptr || m_newestOpenUnlocked->next == nullptr);
}

// Precondition: the record is open, unlocked and not yet listed. Appending at the newest end makes
// it the last to be evicted.
void FileManagerMain::appendNewest(Record* record, const char* operation) {
    OT_FM_ASSERT(operation, record->platformFile != 0 && !record->locked);
    OT_FM_ASSERT(operation, !inList(record));
    record->prev = m_newestOpenUnlocked;
    record->next = nullptr;
    if (m_newestOpenUnlocked)
        m_newestOpenUnlocked->next = record;
    else
        m_oldestOpenUnlocked = record;
    m_newestOpenUnlocked = record;
    OT_FM_ASSERT(operation, record->prev == nullptr || record->prev->next == record);
    checkEnds(operation);
}

// Unlisted records are left alone, so callers may unlink without checking first. Otherwise the
// neighbours are spliced together, or an end pointer moves when the record sits at an end.
void FileManagerMain::unlink(Record* record, const char* operation) {
    if (!inList(record))
        return;
    OT_FM_ASSERT(operation, record->next == nullptr || record->next->prev == record);
    OT_FM_ASSERT(operation, record->prev == nullptr || record->prev->next == record);
    if (record->prev)
        record->prev->next = record->next;
    else
        m_oldestOpenUnlocked = record->next;
    if (record->next)
        record->next->prev = record->prev;
    else
        m_newestOpenUnlocked = record->prev;
    record->next = nullptr;
    record->prev = nullptr;
    checkEnds(operation);
}

// The record must already be out of the list, or the list would keep a pointer to a closed record.
// The count never drops below 0.
void FileManagerMain::closeRecordHandle(Record* record, const char* operation) {
    OT_FM_ASSERT(operation, !inList(record));
    if (record->platformFile == 0)
        return;
    m_handler->close(record->platformFile);
    record->platformFile = 0;
    if (m_openCount > 0)
        --m_openCount;
}

PlatformHandle FileManagerMain::lockFileForUse(uint32_t number) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Record* record = find(number);
    if (!record)
        return 0;
    if (record->platformFile != 0) {
        // Locking a file that is already locked returns the same handle and changes nothing, so a
        // single unlockFile() ends both uses.
        if (!record->locked) {
            unlink(record, "lockFileForUse");
            record->locked = true;
        }
        return record->platformFile;
    }
    // Eviction needs an open, unlocked file; when all open files are locked, the new one opens
    // anyway and the count passes the limit. For example, with a limit of 100 and 100 open files,
    // the oldest unlocked one is closed (99) before this open (100).
    if (m_openCount >= m_openLimit && m_oldestOpenUnlocked) {
        Record* oldest = m_oldestOpenUnlocked;
        unlink(oldest, "lockFileForUse");
        closeRecordHandle(oldest, "lockFileForUse");
    }
    PlatformHandle handle = m_handler->open(record->path.c_str(), record->readOnly);
    // On failure the record stays unopened and unlocked, and any file evicted above stays closed.
    if (handle == 0)
        return 0;
    record->platformFile = handle;
    record->locked = true;
    ++m_openCount;
    return handle;
}

void FileManagerMain::unlockFile(uint32_t number) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Record* record = find(number);
    if (!record || !record->locked)
        return;
    record->locked = false;
    // A locked record always has a handle, so this check holds only as a guard.
    if (record->platformFile != 0)
        appendNewest(record, "unlockFile");
}

void FileManagerMain::closeFile(uint32_t number) {
    std::unique_ptr<Record> record;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_records.find(number);
        if (it == m_records.end())
            return;
        Record* closing = it->second.get();
        // Closing a locked file aborts, since its user still holds the handle.
        OT_FM_ASSERT("closeFile", !closing->locked);
        unlink(closing, "closeFile");
        record = std::move(it->second);
        m_records.erase(it);
        closeRecordHandle(record.get(), "closeFile");
    }
}

void FileManagerMain::deleteFile(uint32_t number) {
    // The path is copied under the lock and the lock is released before closeFile(), because
    // std::mutex is not recursive and closeFile() takes it again. An unknown number leaves the
    // path empty, so nothing is removed.
    std::string path;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Record* record = find(number);
        if (record)
            path = record->path;
    }
    closeFile(number);
    if (!path.empty())
        m_handler->unlink(path.c_str());
}

uint32_t FileManagerMain::openCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openCount;
}

PlatformHandle FileManagerMain::currentHandle(uint32_t number) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Record* record = find(number);
    return record ? record->platformFile : 0;
}

// No lock is taken here: the caller must hold the file locked so that the handle stays open during
// the call.
uint64_t FileManagerMain::fileSize(PlatformHandle handle) {
    return m_handler->fileSize(handle);
}

bool FileManagerMain::seek(PlatformHandle handle, uint64_t offset) {
    return m_handler->seek(handle, offset);
}

bool FileManagerMain::seekToEnd(PlatformHandle handle) {
    return m_handler->seekToEnd(handle);
}

uint64_t FileManagerMain::write(PlatformHandle handle, const void* bytes, uint64_t count) {
    return m_handler->write(handle, bytes, count);
}

uint64_t FileManagerMain::read(PlatformHandle handle, void* buffer, uint64_t count) {
    return m_handler->read(handle, buffer, count);
}

void FileManagerMain::setFileTime(PlatformHandle handle, int64_t seconds) {
    m_handler->setFileTime(handle, seconds);
}

void FileManagerMain::setFileTimeAlt(PlatformHandle handle, int64_t seconds) {
    m_handler->setFileTimeAlt(handle, seconds);
}

} // namespace data

#include "base/PlatformCacheHandler.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/sync/named_semaphore.hpp>
#include <cstdlib>
#include <ctime>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <thread>

#include "base/ApplicationPath.h"
#include "base/Logging.h"
#include "base/NetworkTimings.h"
#include "base/PathUtil.h"
#include "data/Json.h"
#include "sys/FileLock.h"
#include "sys/FileOps.h"

namespace ipc = boost::interprocess;

namespace base {
namespace {

constexpr const char kTag[] = "PlatformCache";

std::mutex g_defaultNameMutex;
std::string g_defaultName;

boost::posix_time::ptime deadlineAfter(std::chrono::milliseconds wait) {
    return boost::posix_time::microsec_clock::universal_time() +
           boost::posix_time::microseconds(
               std::chrono::duration_cast<std::chrono::microseconds>(wait).count());
}

// Names of content files are plain file names inside the cache folder; an
// index entry naming anything else (a path, "..") is not trusted.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

constexpr const char kStaleLockMessage[] =
    "The interprocess lock test did not release for 9 seconds. This is not normal; unlocking!";

// The lock test run once per cache construction on a detached thread: one
// acquisition with the test's wait, which recovers a semaphore left by a
// dead process. It never posts a semaphore that a live holder has taken.
void runLockTest(std::string lockFilePath, std::shared_ptr<InterprocessLock> semaphore,
                 std::chrono::milliseconds wait, CacheLockObserver observer) {
    // Its events are marked as the lock test's.
    CacheLockObserver marked;
    if (observer)
        marked = [observer](const CacheLockEvent& event) {
            CacheLockEvent copy = event;
            copy.lockTest = true;
            observer(copy);
        };
    try {
        CacheLock lock(std::move(lockFilePath), semaphore, marked);
        if (lock.acquire(wait))
            lock.release();
    } catch (...) {
        logMessage(kTag, "The interprocess lock test failed with exception, removing mutex");
        if (semaphore)
            ipc::named_semaphore::remove(semaphore->name().c_str());
    }
    if (marked) {
        try {
            marked(CacheLockEvent{CacheLockEvent::LockTestDone, wait, true});
        } catch (...) {
        }
    }
}

} // namespace

// ---- interprocess lock ----------------------------------------------------------

InterprocessLock::InterprocessLock(const std::string& name) : m_name(name) {
    try {
        m_semaphore = std::make_shared<ipc::named_semaphore>(ipc::open_or_create, m_name.c_str(), 1,
                                                             ipc::permissions(0600));
    } catch (...) {
        m_semaphore.reset();
    }
}

InterprocessLock::~InterprocessLock() = default;

std::shared_ptr<ipc::named_semaphore> InterprocessLock::semaphore() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_semaphore;
}

bool InterprocessLock::timedLock() {
    return timedLock(networkTimings().cacheLockWait);
}

bool InterprocessLock::timedLock(std::chrono::milliseconds wait) {
    std::shared_ptr<ipc::named_semaphore> semaphore = this->semaphore();
    if (!semaphore)
        return false;
    try {
        return semaphore->timed_wait(deadlineAfter(wait));
    } catch (...) {
        return false;
    }
}

bool InterprocessLock::tryLock() {
    std::shared_ptr<ipc::named_semaphore> semaphore = this->semaphore();
    if (!semaphore)
        return false;
    try {
        return semaphore->try_wait();
    } catch (...) {
        return false;
    }
}

void InterprocessLock::unlock() {
    std::shared_ptr<ipc::named_semaphore> semaphore = this->semaphore();
    if (!semaphore)
        throw ipc::interprocess_exception(ipc::error_info(ipc::other_error));
    semaphore->post();
}

// ---- cache lock -----------------------------------------------------------------

CacheLock::CacheLock(std::string lockFilePath, std::shared_ptr<InterprocessLock> semaphore,
                     CacheLockObserver observer)
    : m_path(std::move(lockFilePath)), m_semaphore(std::move(semaphore)),
      m_observer(std::move(observer)) {}

bool CacheLock::report(CacheLockEvent::Kind kind, std::chrono::milliseconds wait,
                       bool result) const {
    if (m_observer) {
        try {
            m_observer(CacheLockEvent{kind, wait, false});
        } catch (...) {
        }
    }
    return result;
}

CacheLock::~CacheLock() {
    release();
}

bool CacheLock::acquire(std::chrono::milliseconds wait) {
    release();
    // Opened on first use (the data folder may appear later) and kept open.
    if (!m_file || !m_file->isOpen())
        m_file = std::make_unique<sys::FileLock>(m_path);
    auto deadline = std::chrono::steady_clock::now() + wait;
    auto remaining = [&] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()));
    };
    if (!m_file->isOpen()) {
        // No lock file to be had: the semaphore alone, as peers that know no
        // lock file do.
        m_semaphoreHeld = m_semaphore && m_semaphore->isOpen() && m_semaphore->timedLock(wait);
        return report(m_semaphoreHeld ? CacheLockEvent::Held : CacheLockEvent::NotHeld, wait,
                      m_semaphoreHeld);
    }
    if (!m_file->lockWithin(wait)) // a live holder: never touch its semaphore
        return report(CacheLockEvent::LiveHolder, wait, false);
    m_fileHeld = true;
    if (!m_semaphore || !m_semaphore->isOpen())
        return report(CacheLockEvent::Held, wait, true);
    bool taken = m_semaphore->timedLock(remaining());
    if (!taken) {
        // No live holder of the lock file holds it: it was left by a process
        // that died. It is ours now, and posted at release.
        logMessage(kTag, kStaleLockMessage);
    } else {
        // A count above 1 (posted once too often) would let two holders in:
        // what is left is taken now, so the release leaves exactly 1.
        for (int extra = 0; extra < 64 && m_semaphore->tryLock(); ++extra) {
        }
    }
    m_semaphoreHeld = true;
    return report(taken ? CacheLockEvent::Held : CacheLockEvent::StaleRecovered, wait, true);
}

void CacheLock::release() {
    if (m_semaphoreHeld) {
        m_semaphoreHeld = false;
        try {
            m_semaphore->unlock();
        } catch (...) {
        }
    }
    if (m_fileHeld) {
        m_fileHeld = false;
        m_file->unlock();
    }
}

// ---- cache ----------------------------------------------------------------------

void PlatformCacheHandler::setDefaultSemaphoreName(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_defaultNameMutex);
    g_defaultName = name;
}

std::string PlatformCacheHandler::defaultSemaphoreName() {
    std::lock_guard<std::mutex> lock(g_defaultNameMutex);
    return g_defaultName.empty() ? sys::userScopedName(kSemaphoreName) : g_defaultName;
}

PlatformCacheHandler::PlatformCacheHandler()
    : PlatformCacheHandler(cacheFolder(), defaultSemaphoreName()) {}

PlatformCacheHandler::PlatformCacheHandler(const std::string& dataFolder,
                                           const std::string& semaphoreName)
    : PlatformCacheHandler(dataFolder, semaphoreName, std::optional<CacheLockWaits>(), {}) {}

PlatformCacheHandler::PlatformCacheHandler(const std::string& dataFolder,
                                           const std::string& semaphoreName,
                                           const CacheLockWaits& waits, CacheLockObserver observer)
    : PlatformCacheHandler(dataFolder, semaphoreName, std::optional<CacheLockWaits>(waits),
                           std::move(observer)) {}

PlatformCacheHandler::PlatformCacheHandler(const std::string& dataFolder,
                                           const std::string& semaphoreName,
                                           std::optional<CacheLockWaits> waits,
                                           CacheLockObserver observer)
    : m_cacheFolder(joinPath(dataFolder, kCacheFolderName)),
      m_indexPath(joinPath(dataFolder, kIndexFileName)),
      m_lockFilePath(joinPath(dataFolder, kLockFileName)),
      m_semaphore(std::make_shared<InterprocessLock>(semaphoreName)), m_waits(waits),
      m_observer(std::move(observer)), m_lock(m_lockFilePath, m_semaphore, m_observer) {
    init();
}

CacheLockWaits PlatformCacheHandler::waits() const {
    if (m_waits)
        return *m_waits;
    NetworkTimings timings = networkTimings();
    return CacheLockWaits{timings.cacheLockWait, timings.cacheLockTestWait};
}

PlatformCacheHandler::~PlatformCacheHandler() = default;

void PlatformCacheHandler::init() {
    // Before the lock test: making the cache folder makes the data folder
    // that holds the lock file.
    if (!ensureDirectoryQuiet(m_cacheFolder))
        logMessage(kTag, "Failed to ensure cache directory presence");
    if (m_semaphore->isOpen()) {
        try {
            std::thread(runLockTest, m_lockFilePath, m_semaphore, waits().lockTest, m_observer)
                .detach();
        } catch (...) {
            // No thread: every operation recovers a stale lock by itself.
        }
    }
}

std::string PlatformCacheHandler::newContentName() {
    // Time plus random bytes from the system's generator: unseeded rand()
    // gives every process the same names.
    uint8_t seed[16];
    if (RAND_bytes(seed, sizeof seed) != 1) {
        for (auto& byte : seed)
            byte = static_cast<uint8_t>(std::time(nullptr) + std::rand());
    } else {
        for (auto& byte : seed)
            byte = static_cast<uint8_t>(byte + std::time(nullptr));
    }
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(seed, sizeof seed, digest);
    static const char hex[] = "0123456789abcdef";
    std::string name;
    name.reserve(2 * SHA_DIGEST_LENGTH);
    for (unsigned char byte : digest) {
        name.push_back(hex[byte >> 4]);
        name.push_back(hex[byte & 15]);
    }
    return name;
}

namespace {

// The entries of a parsed index whose content file is there at its indexed
// size; anything else is dropped.
CacheIndex indexFromJson(const Var& root, const std::string& cacheFolder) {
    CacheIndex index;
    if (!root.isDict())
        return index;
    const Var& items = root.get("cached_items");
    if (!items.isArray())
        return index;
    for (const Var& item : items.array()) {
        try {
            CacheEntry entry;
            const Var& size = item.get("file_size");
            int64_t fileSize = size.isInteger() ? size.integer() : 0;
            const Var& identifier = item.get("identifier");
            const Var& name = item.get("name");
            const Var& lastModified = item.get("last_modified");
            entry.identifier = identifier.isString() ? identifier.string() : std::string();
            entry.name = name.isString() ? name.string() : std::string();
            entry.lastModified = lastModified.isString() ? lastModified.string() : std::string();
            if (fileSize <= 0 || entry.identifier.empty() || !isPlainFileName(entry.name))
                continue;
            entry.fileSize = static_cast<uint64_t>(fileSize);
            entry.path = joinPath(cacheFolder, entry.name);
            // A link is never followed: it could name any file of the user.
            uint64_t actual = 0;
            if (!sys::regularFileSizeNoFollow(entry.path, actual) || actual != entry.fileSize)
                continue;
            index[entry.identifier] = std::move(entry);
        } catch (...) {
            // An element that cannot be checked is dropped.
        }
    }
    return index;
}

} // namespace

CacheIndex PlatformCacheHandler::parseIndex(const data::Bytes& json,
                                            const std::string& cacheFolder) {
    return indexFromJson(data::jsonToVar(json), cacheFolder);
}

data::Bytes PlatformCacheHandler::serializeIndex(const CacheIndex& index) {
    Var root(Var::Dict);
    Var& items = root.member("cached_items");
    items = Var(Var::Array);
    for (const auto& [identifier, entry] : index) {
        Var item(Var::Dict);
        item.member("file_size") = Var(static_cast<long long>(entry.fileSize));
        item.member("identifier") = Var(entry.identifier);
        item.member("last_modified") = Var(entry.lastModified);
        item.member("name") = Var(entry.name);
        items.append(std::move(item));
    }
    data::Bytes out;
    data::varToJson(root, out);
    return out;
}

CacheIndex PlatformCacheHandler::readIndex() {
    // Never blocks (a FIFO put in its place) and never reads through a link.
    std::string text;
    if (sys::readRegularFile(m_indexPath, text, kMaxIndexBytes, nullptr,
                             sys::LinkPolicy::DoNotFollow) != sys::FileReadStatus::Read)
        return {};
    return indexFromJson(data::jsonToVar(text), m_cacheFolder);
}

void PlatformCacheHandler::writeIndex(const CacheIndex& index) {
    // A fresh temporary file (unpredictable name, exclusive creation) renamed
    // over the index: a process that dies while writing never leaves a
    // truncated index, and a link planted in the folder is never written
    // through.
    data::Bytes bytes = serializeIndex(index);
    if (!sys::writeFileAtomically(m_indexPath, bytes.data(), bytes.size(), 0644))
        logMessage(kTag, "Failed to write cache content info to file");
}

bool PlatformCacheHandler::store(const std::string& url, const data::Bytes& content,
                                 const std::string& lastModified) {
    std::lock_guard<std::mutex> guard(m_mutex);
    bool locked = m_lock.acquire(waits().lock);
    bool result = false;
    try {
        CacheIndex index = readIndex();
        if (!url.empty() && !content.empty()) {
            auto existing = index.find(url);
            CacheEntry entry;
            entry.identifier = url;
            entry.lastModified = lastModified;
            entry.fileSize = content.size();
            if (existing != index.end()) {
                entry.name = existing->second.name;
            } else {
                // A fresh name that no other entry uses.
                do {
                    entry.name = newContentName();
                } while (std::any_of(index.begin(), index.end(),
                                     [&](const auto& e) { return e.second.name == entry.name; }));
            }
            entry.path = joinPath(m_cacheFolder, entry.name);

            // Written beside the entry and renamed over it: until the rename
            // the previous content stays whole, and on any failure (full
            // disk, crash) it stays in place and indexed.
            if (sys::writeFileAtomically(entry.path, content.data(), content.size(), 0644)) {
                index[url] = std::move(entry);
                writeIndex(index);
                result = true;
            }
        }
    } catch (...) {
        result = false;
    }
    if (locked)
        m_lock.release();
    return result;
}

bool PlatformCacheHandler::lookup(const std::string& url, data::Bytes& content,
                                  std::string& lastModified) {
    std::lock_guard<std::mutex> guard(m_mutex);
    bool locked = m_lock.acquire(waits().lock);
    bool result = false;
    try {
        CacheIndex index = readIndex();
        auto found = index.find(url);
        if (found != index.end()) {
            const CacheEntry& entry = found->second;
            // One byte more than indexed is read, so that a file that grew is
            // seen as the wrong size; a link or a FIFO is refused unread.
            std::string bytes;
            sys::FileReadStatus status = sys::readRegularFile(
                entry.path, bytes, entry.fileSize + 1, nullptr, sys::LinkPolicy::DoNotFollow);
            if (status == sys::FileReadStatus::Read && bytes.size() == entry.fileSize) {
                content.assign(bytes.begin(), bytes.end());
                lastModified = entry.lastModified;
                result = true;
            } else if (status == sys::FileReadStatus::Read ||
                       status == sys::FileReadStatus::TooLarge) {
                content.clear();
            }
        }
    } catch (...) {
        result = false;
    }
    if (locked)
        m_lock.release();
    return result;
}

} // namespace base

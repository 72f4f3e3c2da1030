#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/NetworkTimings.h"
#include "base/PlatformCache.h"
#include "data/Bytes.h"

namespace boost::interprocess {
class named_semaphore;
}
namespace sys {
class FileLock;
}

namespace base {

// A POSIX named semaphore (count 1) shared by the product's processes.
class InterprocessLock {
public:
    // Opens or creates the semaphore (initial count 1, mode 0600: it is the
    // user's own). When that fails the lock is never taken.
    explicit InterprocessLock(const std::string& name);
    ~InterprocessLock();
    InterprocessLock(const InterprocessLock&) = delete;
    InterprocessLock& operator=(const InterprocessLock&) = delete;

    // Waits until now + the cache lock wait (10 s); false on timeout or error.
    bool timedLock();
    // The same with another wait.
    bool timedLock(std::chrono::milliseconds wait);
    // Takes the semaphore only when it is free at once.
    bool tryLock();
    // Posts the semaphore; throws boost::interprocess::interprocess_exception
    // carrying the platform error code on failure.
    void unlock();

    const std::string& name() const { return m_name; }
    bool isOpen() const { return m_semaphore != nullptr; }
    // The semaphore handle, shared with the lock-test thread.
    std::shared_ptr<boost::interprocess::named_semaphore> semaphore() const;

private:
    std::string m_name;
    mutable std::mutex m_mutex;
    std::shared_ptr<boost::interprocess::named_semaphore> m_semaphore;
};

// The two waits of the cache's lock; the defaults are the product's.
struct CacheLockWaits {
    std::chrono::milliseconds lock = NetworkTimings().cacheLockWait;         // each store, lookup
    std::chrono::milliseconds lockTest = NetworkTimings().cacheLockTestWait; // test at construction
};

// What one acquisition of the cache's lock decided, reported as it happens to
// whoever watches the lock (tests, which see the decisions without timing
// them).
struct CacheLockEvent {
    enum Kind {
        Held,           // lock file and semaphore taken within the wait
        StaleRecovered, // the semaphore stayed taken for the whole wait: taken over
        LiveHolder,     // the lock file stayed locked: the cache left to its holder
        NotHeld,        // no lock file, and the semaphore not had within the wait
        LockTestDone,   // the construction-time lock test has ended and let go
    };
    Kind kind = Held;
    std::chrono::milliseconds wait{0}; // the wait the acquisition was given
    bool lockTest = false;             // from the construction-time lock test
};
using CacheLockObserver = std::function<void(const CacheLockEvent&)>;

// The cache's cross-process lock: an advisory lock on a lock file beside the
// index, then the named semaphore.
//
// The file lock decides who holds the cache: the kernel keeps it exactly as
// long as its holder lives. The semaphore is still taken inside it for the
// processes that use only the semaphore. Whoever holds the file lock knows
// that no live process of this kind holds the semaphore, so a semaphore that
// stays taken for the whole wait was left by a process that died: the holder
// recovers it (posts it at release) and says so. A count that an earlier
// fault raised above 1 is brought back to 1 on the way.
class CacheLock {
public:
    CacheLock(std::string lockFilePath, std::shared_ptr<InterprocessLock> semaphore,
              CacheLockObserver observer = {});
    ~CacheLock();
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

    // Waits up to `wait` for each of the two; false when the cache is not
    // held (a live holder kept it longer). Without a lock file the semaphore
    // alone is waited for, as before.
    bool acquire(std::chrono::milliseconds wait);
    void release();

private:
    bool report(CacheLockEvent::Kind kind, std::chrono::milliseconds wait, bool result) const;

    std::string m_path;
    std::shared_ptr<InterprocessLock> m_semaphore;
    CacheLockObserver m_observer;
    std::unique_ptr<sys::FileLock> m_file;
    bool m_fileHeld = false;
    bool m_semaphoreHeld = false;
};

// One entry of the cache index.
struct CacheEntry {
    std::string identifier;
    std::string name;
    std::string lastModified;
    uint64_t fileSize = 0;
    std::string path;
};
using CacheIndex = std::map<std::string, CacheEntry>;

// The download cache: "cache" and "file_cache_content.json" in the data
// folder, serialised in-process by a mutex and across processes by the
// CacheLock. Entries are replaced atomically (a fresh temporary file renamed
// over the old one) and nothing is read through a link or from anything but
// a regular file.
class PlatformCacheHandler : public tandem::PlatformCache {
public:
    // The semaphore's name; each user has their own: this plus "-" and the
    // user id (the cache is per user).
    static constexpr const char kSemaphoreName[] = "179500on24-3r1sy570g9-pb92r27";
    static constexpr const char kCacheFolderName[] = "cache";
    static constexpr const char kIndexFileName[] = "file_cache_content.json";
    static constexpr const char kLockFileName[] = "file_cache_content.lock";
    // A larger index file is not read. Content files have their own bound:
    // one byte more than their indexed size is ever read.
    static constexpr uint64_t kMaxIndexBytes = 16ull << 20;

    // The product's cache in its cache folder (base::cacheFolder()).
    PlatformCacheHandler();
    // A cache in another data folder, with another semaphore (tests, tools).
    PlatformCacheHandler(const std::string& dataFolder, const std::string& semaphoreName);
    // The same with waits of its own, and an observer that is told every
    // decision of its lock and of its lock test (tests).
    PlatformCacheHandler(const std::string& dataFolder, const std::string& semaphoreName,
                         const CacheLockWaits& waits, CacheLockObserver observer = {});
    ~PlatformCacheHandler() override;

    bool store(const std::string& url, const data::Bytes& content,
               const std::string& lastModified) override;
    bool lookup(const std::string& url, data::Bytes& content, std::string& lastModified) override;

    const std::string& cacheFolder() const { return m_cacheFolder; }
    const std::string& indexPath() const { return m_indexPath; }

    // Index file reading and writing (exposed for tests, benchmarks, fuzzing).
    static CacheIndex parseIndex(const data::Bytes& json, const std::string& cacheFolder);
    static data::Bytes serializeIndex(const CacheIndex& index);
    // 40 lower-case hex digits: SHA-1 of 16 bytes of time + rand().
    static std::string newContentName();

    // The semaphore name used by caches made with the default constructor
    // (the user's own name); tests point it at a name of their own. Empty
    // restores the default.
    static void setDefaultSemaphoreName(const std::string& name);
    static std::string defaultSemaphoreName();

private:
    // Every public constructor comes here; no waits: the network timings'.
    PlatformCacheHandler(const std::string& dataFolder, const std::string& semaphoreName,
                         std::optional<CacheLockWaits> waits, CacheLockObserver observer);
    void init();
    // The waits given at construction, else the current network timings.
    CacheLockWaits waits() const;
    CacheIndex readIndex();
    void writeIndex(const CacheIndex& index);

    std::mutex m_mutex;
    std::string m_cacheFolder;
    std::string m_indexPath;
    std::string m_lockFilePath;
    std::shared_ptr<InterprocessLock> m_semaphore;
    std::optional<CacheLockWaits> m_waits;
    CacheLockObserver m_observer;
    CacheLock m_lock;
};

} // namespace base

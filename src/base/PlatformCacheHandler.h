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

namespace sys {
class FileLock;
}

namespace base {

// The wait of the cache's lock; the default is the product's.
struct CacheLockWaits {
    std::chrono::milliseconds lock = NetworkTimings().cacheLockWait; // each store, lookup
};

// What one acquisition of the cache's lock decided, reported as it happens to
// whoever watches the lock (tests, which see the decisions without timing
// them).
struct CacheLockEvent {
    // The decision.
    enum Kind {
        Waiting,     // the lock file is taken: the wait begins
        Held,        // the lock file was taken within the wait
        LiveHolder,  // the lock file stayed locked for the whole wait
        Terminating, // termination was requested while waiting
        NotHeld,     // no lock file could be opened
    };
    Kind kind = Held;                  // what was decided
    std::chrono::milliseconds wait{0}; // the wait the acquisition was given
};
// Is told each CacheLockEvent as it happens.
using CacheLockObserver = std::function<void(const CacheLockEvent&)>;

// The cache's cross-process lock: an advisory lock on a lock file beside the
// index, inside the user's own data folder, where no other user can reach
// it (sys::FileLock). The kernel keeps it exactly as long as its holder
// lives, so a holder that dies never leaves it taken. A waiter gets it as
// soon as it is free, without any signal; a wait ends early when termination
// is requested. Anything in the lock file's place that is not a lock file of
// this user's is replaced (and that is logged); when no lock file can be
// had, the cache does not work and says why once.
class CacheLock {
public:
    // A lock on the file at the path (not taken yet), watched by the observer.
    explicit CacheLock(std::string lockFilePath, CacheLockObserver observer = {});
    // Lets go of the lock when held.
    ~CacheLock();
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

    // Waits up to `wait`; false when the cache is not held.
    bool acquire(std::chrono::milliseconds wait);
    // Lets go of the lock.
    void release();

private:
    bool report(CacheLockEvent::Kind kind, std::chrono::milliseconds wait, bool result) const;

    std::string m_path;
    CacheLockObserver m_observer;
    std::unique_ptr<sys::FileLock> m_file;
    bool m_toldWhyNotOpen = false;
};

// One entry of the cache index.
struct CacheEntry {
    std::string identifier;   // the URL (the key)
    std::string name;         // the content file's name in the cache folder
    std::string lastModified; // the server's Last-Modified text, possibly ""
    uint64_t fileSize = 0;    // the content's length in bytes
    std::string path;         // the content file's path
};
// The index: entries by URL.
using CacheIndex = std::map<std::string, CacheEntry>;

// The download cache: "cache" and "file_cache_content.json" in the data
// folder, serialised in-process by a mutex and across processes by the
// CacheLock; no operation goes on without both. A store writes the new
// content under a fresh name, switches the index to it and only then removes
// the old file, so that at every instant one whole copy is indexed; it also
// removes what writers that ended left: temporaries, and content files the
// index does not name. Nothing is read through a link or from anything but a
// regular file. The folder and the files are the user's alone (0700, 0600).
// Without a data folder (no home, or one another user could change) there
// is no cache: stores and lookups fail.
class PlatformCacheHandler : public tandem::PlatformCache {
public:
    // The names in the data folder: the content folder, the index beside it
    // and the lock file beside that.
    static constexpr const char kCacheFolderName[] = "cache";
    static constexpr const char kIndexFileName[] = "file_cache_content.json";
    static constexpr const char kLockFileName[] = "file_cache_content.lock";
    // A larger index file is not read. Content files have their own bound:
    // one byte more than their indexed size is ever read.
    static constexpr uint64_t kMaxIndexBytes = 16ull << 20;

    // The product's cache in its cache folder (base::cacheFolder()).
    PlatformCacheHandler();
    // A cache in another data folder (tests, tools).
    explicit PlatformCacheHandler(const std::string& dataFolder);
    // The same with a wait of its own, and an observer that is told every
    // decision of its lock (tests).
    PlatformCacheHandler(const std::string& dataFolder, const CacheLockWaits& waits,
                         CacheLockObserver observer = {});
    ~PlatformCacheHandler() override;

    bool store(const std::string& url, const data::Bytes& content,
               const std::string& lastModified) override;
    bool lookup(const std::string& url, data::Bytes& content, std::string& lastModified) override;

    // The content folder and the index file.
    const std::string& cacheFolder() const { return m_cacheFolder; }
    const std::string& indexPath() const { return m_indexPath; }

    // Index file reading and writing (exposed for tests, benchmarks, fuzzing).
    static CacheIndex parseIndex(const data::Bytes& json, const std::string& cacheFolder);
    static data::Bytes serializeIndex(const CacheIndex& index);
    // 40 lower-case hex digits: SHA-1 of 16 bytes of time + system random
    // bytes; empty when the system has no random bytes to give.
    static std::string newContentName();

private:
    // Every public constructor comes here; no waits: the network timings'.
    PlatformCacheHandler(const std::string& dataFolder, std::optional<CacheLockWaits> waits,
                         CacheLockObserver observer);
    // The waits given at construction, else the current network timings.
    CacheLockWaits waits() const;
    // The index as the file has it; `whole` tells whether the file was read
    // whole or is missing (not unreadable, too large or no regular file).
    CacheIndex readIndex(bool* whole = nullptr);
    // Removes what writers that ended left (the lock held).
    void removeGarbage(const CacheIndex& index);
    bool writeIndex(const CacheIndex& index);
    // A name for new content that neither the index nor the folder uses.
    std::string freshContentName(const CacheIndex& index) const;
    bool storeLocked(const std::string& url, const data::Bytes& content,
                     const std::string& lastModified);

    std::mutex m_mutex;
    std::string m_cacheFolder;
    std::string m_indexPath;
    std::optional<CacheLockWaits> m_waits;
    CacheLock m_lock;
};

} // namespace base

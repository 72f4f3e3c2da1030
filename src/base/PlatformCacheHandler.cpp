#include "base/PlatformCacheHandler.h"

#include <algorithm>
#include <chrono>

#include "base/ApplicationPath.h"
#include "base/Logging.h"
#include "base/NetworkTimings.h"
#include "base/PathUtil.h"
#include "data/Json.h"
#include "sys/Clock.h"
#include "sys/Digest.h"
#include "sys/FileLock.h"
#include "sys/FileOps.h"
#include "sys/SystemRandom.h"
#include "sys/WorkClaim.h"

using data::Var;

namespace base {
namespace {

constexpr const char kTag[] = "PlatformCache";

// Names of content files are plain file names inside the cache folder; an
// index entry naming anything else (a path, "..") is not trusted.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Whether a name is one newContentName gives: 40 lower-case hex digits.
bool isContentName(const std::string& name) {
    return name.size() == 40 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The cache's folder and files are the user's alone, as the folder that
// holds them.
constexpr unsigned kFolderMode = 0700;
constexpr unsigned kFileMode = 0600;

} // namespace

// ---- cache lock -----------------------------------------------------------------

CacheLock::CacheLock(std::string lockFilePath, CacheLockObserver observer)
    : m_path(std::move(lockFilePath)), m_observer(std::move(observer)) {}

bool CacheLock::report(CacheLockEvent::Kind kind, std::chrono::milliseconds wait,
                       bool result) const {
    if (m_observer) {
        try {
            m_observer(CacheLockEvent{kind, wait});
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
    // What is in the lock file's place and is not a lock file of this
    // user's would keep the cache from working for good: it is replaced.
    if (!m_file || !m_file->isOpen()) {
        m_file = std::make_unique<sys::FileLock>(m_path, sys::FileLock::Foreign::Replace);
        if (!m_file->replaced().empty())
            logMessage(kTag, "Replaced ", m_file->replaced(), " in place of the cache lock file ",
                       m_path);
    }
    if (!m_file->isOpen()) {
        if (!m_toldWhyNotOpen) {
            m_toldWhyNotOpen = true;
            logMessage(kTag, "Cannot use the cache lock file: ", m_file->openStatus().message());
        }
        return report(CacheLockEvent::NotHeld, wait, false);
    }
    const sys::FileLock::Wait outcome =
        m_file->lockWithin(wait, [&] { report(CacheLockEvent::Waiting, wait, false); });
    switch (outcome) {
    case sys::FileLock::Wait::Locked:
        return report(CacheLockEvent::Held, wait, true);
    case sys::FileLock::Wait::TimedOut:
        return report(CacheLockEvent::LiveHolder, wait, false);
    case sys::FileLock::Wait::Terminating:
        return report(CacheLockEvent::Terminating, wait, false);
    case sys::FileLock::Wait::Failed:
        break;
    }
    return report(CacheLockEvent::NotHeld, wait, false);
}

void CacheLock::release() {
    if (m_file)
        m_file->unlock();
}

// ---- cache ----------------------------------------------------------------------

namespace {

// The product's cache folder; "" (and why, logged) when it is not used.
std::string productCacheFolder() {
    std::string why;
    std::string folder = base::cacheFolder(&why);
    if (!why.empty())
        logMessage(kTag, why);
    return folder;
}

} // namespace

PlatformCacheHandler::PlatformCacheHandler() : PlatformCacheHandler(productCacheFolder()) {}

PlatformCacheHandler::PlatformCacheHandler(const std::string& dataFolder)
    : PlatformCacheHandler(dataFolder, std::optional<CacheLockWaits>(), {}) {}

PlatformCacheHandler::PlatformCacheHandler(const std::string& dataFolder,
                                           const CacheLockWaits& waits, CacheLockObserver observer)
    : PlatformCacheHandler(dataFolder, std::optional<CacheLockWaits>(waits), std::move(observer)) {}

PlatformCacheHandler::PlatformCacheHandler(const std::string& dataFolder,
                                           std::optional<CacheLockWaits> waits,
                                           CacheLockObserver observer)
    : m_cacheFolder(dataFolder.empty() ? std::string() : joinPath(dataFolder, kCacheFolderName)),
      m_indexPath(dataFolder.empty() ? std::string() : joinPath(dataFolder, kIndexFileName)),
      m_waits(waits),
      m_lock(dataFolder.empty() ? std::string() : joinPath(dataFolder, kLockFileName),
             std::move(observer)) {
    // Making the cache folder makes the data folder that holds the lock file.
    // Without a data folder there is no cache: every store and lookup fails.
    if (dataFolder.empty() || !ensureDirectoryQuiet(m_cacheFolder, kFolderMode))
        logMessage(kTag, "Failed to ensure cache directory presence");
}

CacheLockWaits PlatformCacheHandler::waits() const {
    if (m_waits)
        return *m_waits;
    return CacheLockWaits{networkTimings().cacheLockWait};
}

PlatformCacheHandler::~PlatformCacheHandler() = default;

std::string PlatformCacheHandler::newContentName() {
    // Time plus random bytes from the system's generator: a pseudo-random
    // sequence would give every process the same names.
    uint8_t seed[16];
    if (!sys::fillWithSystemRandom(seed, sizeof seed).ok())
        return std::string();
    const int64_t seconds =
        std::chrono::floor<std::chrono::seconds>(sys::clock().wallNow()).time_since_epoch().count();
    for (auto& byte : seed)
        byte = static_cast<uint8_t>(byte + seconds);
    const sys::Sha1Digest digest = sys::sha1Digest(seed, sizeof seed);
    static const char hex[] = "0123456789abcdef";
    std::string name;
    name.reserve(2 * digest.size());
    for (uint8_t byte : digest) {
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
            sys::Result<uint64_t> actual = sys::regularFileSizeNoFollow(entry.path);
            if (!actual.ok() || *actual != entry.fileSize)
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

CacheIndex PlatformCacheHandler::readIndex(bool* whole) {
    // Never blocks (a FIFO put in its place) and never reads through a link.
    std::string text;
    const sys::FileReadStatus status = sys::readRegularFile(m_indexPath, text, kMaxIndexBytes,
                                                            nullptr, sys::LinkPolicy::DoNotFollow);
    if (whole)
        *whole = status == sys::FileReadStatus::Read || status == sys::FileReadStatus::Missing;
    if (status != sys::FileReadStatus::Read)
        return {};
    return indexFromJson(data::jsonToVar(text), m_cacheFolder);
}

bool PlatformCacheHandler::writeIndex(const CacheIndex& index) {
    // A fresh temporary file (unpredictable name, exclusive creation) renamed
    // over the index: a process that dies while writing never leaves a
    // truncated index, and a link planted in the folder is never written
    // through.
    data::Bytes bytes = serializeIndex(index);
    if (sys::writeFileAtomically(m_indexPath, bytes.data(), bytes.size(), kFileMode).ok())
        return true;
    logMessage(kTag, "Failed to write cache content info to file");
    return false;
}

std::string PlatformCacheHandler::freshContentName(const CacheIndex& index) const {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = newContentName();
        if (name.empty())
            return name;
        bool indexed = std::any_of(index.begin(), index.end(),
                                   [&](const auto& e) { return e.second.name == name; });
        if (!indexed &&
            sys::fileKind(joinPath(m_cacheFolder, name), false) == sys::FileKind::Missing)
            return name;
    }
    return std::string();
}

void PlatformCacheHandler::removeGarbage(const CacheIndex& index) {
    // Whoever holds the lock is the only writer: a temporary file left in
    // either folder by a writer that ended is garbage now, as is a content
    // file the index does not name (a store that ended between writing it
    // and switching the index to it, or before removing the copy it
    // replaced). A writer still at work on one (an older version not keeping
    // to the lock, say) holds it claimed, and it stays.
    sys::removeAbandonedTemporaries(m_cacheFolder);
    sys::removeAbandonedTemporaries(parentPath(m_indexPath));
    sys::removeAbandonedFiles(m_cacheFolder, [&](const std::string& name) {
        return isContentName(name) &&
               std::none_of(index.begin(), index.end(),
                            [&](const auto& entry) { return entry.second.name == name; });
    });
}

bool PlatformCacheHandler::storeLocked(const std::string& url, const data::Bytes& content,
                                       const std::string& lastModified) {
    bool wholeIndex = false;
    CacheIndex index = readIndex(&wholeIndex);
    // Only an index read whole (or none at all) tells what is garbage.
    if (wholeIndex)
        removeGarbage(index);
    if (url.empty() || content.empty())
        return false;
    CacheEntry entry;
    entry.identifier = url;
    entry.lastModified = lastModified;
    entry.fileSize = content.size();
    entry.name = freshContentName(index);
    if (entry.name.empty())
        return false;
    entry.path = joinPath(m_cacheFolder, entry.name);
    // The new copy goes under a name of its own and the index is switched to
    // it in one rename; the old copy stays whole and indexed until then, so
    // a crash at any point leaves one of the two readable. The new copy is
    // claimed until the index names it.
    sys::Result<sys::WorkClaim> written =
        sys::writeFileAtomicallyClaimed(entry.path, content.data(), content.size(), kFileMode);
    if (!written.ok())
        return false;
    std::string previous;
    if (auto existing = index.find(url); existing != index.end())
        previous = existing->second.path;
    index[url] = std::move(entry);
    if (!writeIndex(index)) {
        sys::removeFile(index[url].path).ignore();
        return false;
    }
    written->release();
    if (!previous.empty())
        sys::removeFile(previous).ignore();
    return true;
}

bool PlatformCacheHandler::store(const std::string& url, const data::Bytes& content,
                                 const std::string& lastModified) {
    if (m_cacheFolder.empty())
        return false;
    std::lock_guard<std::mutex> guard(m_mutex);
    // Never without the lock: another process may be between its steps.
    if (!m_lock.acquire(waits().lock))
        return false;
    bool result = false;
    try {
        result = storeLocked(url, content, lastModified);
    } catch (...) {
        result = false;
    }
    m_lock.release();
    return result;
}

bool PlatformCacheHandler::lookup(const std::string& url, data::Bytes& content,
                                  std::string& lastModified) {
    if (m_cacheFolder.empty())
        return false;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_lock.acquire(waits().lock))
        return false;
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
    m_lock.release();
    return result;
}

} // namespace base

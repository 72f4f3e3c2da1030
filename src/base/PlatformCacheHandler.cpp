#include "base/PlatformCacheHandler.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/sync/named_semaphore.hpp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <thread>
#include <unistd.h>

#include "base/ApplicationPath.h"
#include "base/Logging.h"
#include "base/NetworkTimings.h"
#include "base/PathUtil.h"
#include "data/DataFile.h"
#include "data/Json.h"

namespace ipc = boost::interprocess;
namespace fs = boost::filesystem;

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

// The stale-lock test run once per cache construction on a detached thread.
void runLockTest(std::shared_ptr<ipc::named_semaphore> semaphore, std::string name,
                 std::chrono::milliseconds wait) {
    try {
        if (semaphore->timed_wait(deadlineAfter(wait))) {
            semaphore->post();
            return;
        }
        semaphore->post();
        logMessage(kTag, "The interprocess lock test did not release for 9 seconds. This is not "
                         "normal; unlocking!");
    } catch (...) {
        logMessage(kTag, "The interprocess lock test failed with exception, removing mutex");
        ipc::named_semaphore::remove(name.c_str());
    }
}

} // namespace

// ---- interprocess lock ----------------------------------------------------------

InterprocessLock::InterprocessLock(const std::string& name) : m_name(name) {
    try {
        m_semaphore = std::make_shared<ipc::named_semaphore>(ipc::open_or_create, m_name.c_str(), 1,
                                                             ipc::permissions(0644));
    } catch (...) {
        m_semaphore.reset();
    }
}

InterprocessLock::~InterprocessLock() = default;

bool InterprocessLock::timedLock() {
    std::shared_ptr<ipc::named_semaphore> semaphore;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        semaphore = m_semaphore;
    }
    if (!semaphore)
        return false;
    try {
        return semaphore->timed_wait(deadlineAfter(networkTimings().cacheLockWait));
    } catch (...) {
        return false;
    }
}

void InterprocessLock::unlock() {
    std::shared_ptr<ipc::named_semaphore> semaphore;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        semaphore = m_semaphore;
    }
    if (!semaphore)
        throw ipc::interprocess_exception(ipc::error_info(ipc::other_error));
    semaphore->post();
}

// ---- cache ----------------------------------------------------------------------

void PlatformCacheHandler::setDefaultSemaphoreName(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_defaultNameMutex);
    g_defaultName = name;
}

std::string PlatformCacheHandler::defaultSemaphoreName() {
    std::lock_guard<std::mutex> lock(g_defaultNameMutex);
    return g_defaultName.empty() ? std::string(kSemaphoreName) : g_defaultName;
}

PlatformCacheHandler::PlatformCacheHandler()
    : m_cacheFolder(joinPath(applicationPath(kPathData), kCacheFolderName)),
      m_indexPath(joinPath(applicationPath(kPathData), kIndexFileName)),
      m_lock(defaultSemaphoreName()) {
    init();
}

PlatformCacheHandler::PlatformCacheHandler(const std::string& dataFolder,
                                           const std::string& semaphoreName)
    : m_cacheFolder(joinPath(dataFolder, kCacheFolderName)),
      m_indexPath(joinPath(dataFolder, kIndexFileName)), m_lock(semaphoreName) {
    init();
}

PlatformCacheHandler::~PlatformCacheHandler() = default;

void PlatformCacheHandler::init() {
    if (auto semaphore = m_lock.semaphore()) {
        try {
            std::thread(runLockTest, semaphore, m_lock.name(), networkTimings().cacheLockTestWait)
                .detach();
        } catch (...) {
            // No thread: the lock is simply not tested.
        }
    }
    if (!ensureDirectoryQuiet(m_cacheFolder))
        logMessage(kTag, "Failed to ensure cache directory presence");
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

CacheIndex PlatformCacheHandler::parseIndex(const data::Bytes& json,
                                            const std::string& cacheFolder) {
    CacheIndex index;
    Var root = data::jsonToVar(json);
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
            boost::system::error_code error;
            if (!fs::is_regular_file(entry.path, error) || error)
                continue;
            uint64_t actual = fs::file_size(entry.path, error);
            if (error || actual != entry.fileSize)
                continue;
            index[entry.identifier] = std::move(entry);
        } catch (...) {
            // An element that cannot be checked is dropped.
        }
    }
    return index;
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
    auto file = data::DataFile::OpenReadOnlyFile(m_indexPath);
    if (!file || !file->isValid())
        return {};
    data::Bytes bytes = data::readWholeSource(*file);
    file->close();
    return parseIndex(bytes, m_cacheFolder);
}

void PlatformCacheHandler::writeIndex(const CacheIndex& index) {
    // Written beside the index and renamed over it, so that a process that
    // dies while writing never leaves a truncated index behind.
    data::Bytes bytes = serializeIndex(index);
    std::string temporary = m_indexPath + ".tmp" + std::to_string(::getpid());
    bool ok = false;
    {
        auto file = data::DataFile::NewEmptyFile(temporary);
        if (file && file->isValid()) {
            ok = file->writeAt(0, bytes.data(), bytes.size()) == bytes.size() &&
                 file->size() == bytes.size();
            file->close();
        }
    }
    if (ok)
        ok = std::rename(temporary.c_str(), m_indexPath.c_str()) == 0;
    if (!ok) {
        std::remove(temporary.c_str());
        logMessage(kTag, "Failed to write cache content info to file");
    }
}

bool PlatformCacheHandler::store(const std::string& url, const data::Bytes& content,
                                 const std::string& lastModified) {
    std::lock_guard<std::mutex> guard(m_mutex);
    bool locked = m_lock.timedLock();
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

            uint64_t written = 0;
            {
                auto file = data::DataFile::NewEmptyFile(entry.path);
                if (file && file->isValid()) {
                    file->writeAt(0, content.data(), content.size());
                    written = file->size();
                    file->close();
                }
            }
            if (written != content.size()) {
                std::remove(entry.path.c_str());
                if (existing != index.end()) {
                    index.erase(existing);
                    writeIndex(index);
                }
            } else {
                index[url] = std::move(entry);
                writeIndex(index);
                result = true;
            }
        }
    } catch (...) {
        result = false;
    }
    if (locked) {
        try {
            m_lock.unlock();
        } catch (...) {
        }
    }
    return result;
}

bool PlatformCacheHandler::lookup(const std::string& url, data::Bytes& content,
                                  std::string& lastModified) {
    std::lock_guard<std::mutex> guard(m_mutex);
    bool locked = m_lock.timedLock();
    bool result = false;
    try {
        CacheIndex index = readIndex();
        auto found = index.find(url);
        if (found != index.end()) {
            const CacheEntry& entry = found->second;
            auto file = data::DataFile::OpenReadOnlyFile(entry.path);
            if (file && file->isValid()) {
                data::Bytes buffer;
                uint8_t block[1024];
                uint64_t offset = 0;
                while (true) {
                    uint64_t n = file->read(offset, block, sizeof block);
                    if (n == 0)
                        break;
                    buffer.insert(buffer.end(), block, block + n);
                    offset += n;
                }
                file->close();
                content = std::move(buffer);
                if (content.size() == entry.fileSize) {
                    lastModified = entry.lastModified;
                    result = true;
                } else {
                    content.clear();
                }
            }
        }
    } catch (...) {
        result = false;
    }
    if (locked) {
        try {
            m_lock.unlock();
        } catch (...) {
        }
    }
    return result;
}

} // namespace base

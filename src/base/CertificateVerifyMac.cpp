/*
 * Loads PEM public keys for pinning and chooses which key set a URL is pinned with. Each set's
 * keys are read from files once and cached per set in m_keySets under m_mutex; later calls return
 * copies. The set 1 keys come from the list server's key folder when one is configured, otherwise
 * from the bundle folder. A process-wide verifier is kept only through a weak reference, so the
 * registry never keeps it alive.
 */
#include "base/CertificateVerifyMac.h"

#include "base/ApplicationPath.h"
#include "base/ListServer.h"
#include "base/Logging.h"
#include "base/PathUtil.h"
#include "data/Json.h"
#include "sys/FileOps.h"
#include "sys/PlatformContext.h"
#include "sys/Text.h"
#include "xml/Base64.h"

namespace base {
namespace {

constexpr const char kTag[] = "Certificate";
// Far above any PEM public key; a larger file is not read.
constexpr uint64_t kMaxKeyFileSize = 64u << 10;

std::mutex g_verifierMutex;
// Weak, so currentVerifier returns null once every owner has released the verifier.
std::weak_ptr<CertificateVerifyMac> g_verifier;

// Whether anything is at one of the files in the folder.
bool anyFileIn(const std::string& folder, const std::vector<std::string>& files) {
    // Returns true at the first file found.
    for (const auto& file : files)
        if (sys::pathExists(joinPath(folder, file)))
            return true;
    return false;
}

} // namespace

const std::vector<std::string>& keySetFiles(uint32_t set) {
    // The lists are function-local statics, so the returned references stay valid for the life of
    // the program. Every unknown set shares the one empty list.
    static const std::vector<std::string> tavo = {"tavo.pem", "tavo2.pem", "tavo3.pem"};
    static const std::vector<std::string> google = {"Google-Internet-Authority-G2.pem",
                                                    "Google-Internet-Authority-G3.pem",
                                                    "GlobalSignECCR4.pem",
                                                    "GlobalSignR2.pem",
                                                    "GTSR1.pem",
                                                    "GTSR2.pem",
                                                    "GTSR3.pem",
                                                    "GTSR4.pem"};
    static const std::vector<std::string> none;
    if (set == kKeySetTavo)
        return tavo;
    if (set == kKeySetGoogle)
        return google;
    return none;
}

uint32_t keySetForUrl(const std::string& url) {
    // For example, a host of "abc" has 3 characters and gives 0. The substring tests come in
    // order, so a host that contains both words gets set 1.
    std::string host = urlHost(url); // the port plays no part in the choice
    if (host.size() < 4)
        return kKeySetNone;
    if (host.find("tavo") != std::string::npos)
        return kKeySetTavo;
    if (host.find("google") != std::string::npos)
        return kKeySetGoogle;
    return kKeySetNone;
}

data::Bytes base64Decode(const std::string& text) {
    std::string bytes;
    // Only the prefix that the alphabet allows is decoded. A failed decode gives empty bytes,
    // which decodePemKey reports as 3.
    if (!xml::base64Decode(std::string_view(text).substr(0, xml::base64DecodablePrefix(text)),
                           bytes))
        return data::Bytes();
    return data::Bytes(bytes.begin(), bytes.end());
}

int decodePemKey(const std::string& text, data::Bytes& key) {
    key.clear();
    std::vector<std::string> parts = sys::splitAt(text, '\n');
    // Three lines or fewer leave no body once the first line and the last two are dropped.
    if (parts.size() <= 3)
        return 2;
    std::string body;
    // With 5 parts, i runs over 1 and 2, so parts 1 and 2 are joined into the body. Part 0 and the
    // last two parts are skipped.
    for (size_t i = 1; i + 2 < parts.size(); ++i)
        body += parts[i];
    key = base64Decode(body);
    return key.empty() ? 3 : 0;
}

CertificateVerifyMac::CertificateVerifyMac()
    : CertificateVerifyMac(
          joinPath(joinPath(applicationPath(kPathResources), "certificates"), "ot"),
          systemListServer()) {}

CertificateVerifyMac::CertificateVerifyMac(std::string keyFolder)
    : m_keyFolder(std::move(keyFolder)) {}

CertificateVerifyMac::CertificateVerifyMac(std::string keyFolder,
                                           const ListServerConfig& listServer)
    : m_keyFolder(std::move(keyFolder)), m_systemKeyFolder(listServer.keyFolder) {
    // The list server's host is recorded only when it has a key folder. Without one, keySetFor
    // falls back to keySetForUrl.
    if (!m_systemKeyFolder.empty())
        m_listServerHost = urlHost(listServer.url);
}

uint32_t CertificateVerifyMac::keySetFor(const std::string& url) const {
    // A match with the configured list server's host takes precedence over the substring rule.
    if (!m_listServerHost.empty() && urlHost(url) == m_listServerHost)
        return kKeySetTavo;
    return keySetForUrl(url);
}

int32_t CertificateVerifyMac::reserved1(const std::string&, std::string* text) {
    // When given, text is cleared.
    if (text)
        text->clear();
    return 0;
}

std::vector<data::Bytes> CertificateVerifyMac::pinnedKeys(uint32_t set) {
    {
        // Only the lookup holds the lock; files are read outside it, so two threads may load the
        // same set at once, and storedSet keeps the first result.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_keySets.find(set);
        if (found != m_keySets.end())
            return found->second;
    }
    const auto& files = keySetFiles(set);
    // Set 0 and unknown sets return nothing and are not stored, so they are looked up again on
    // each call.
    if (files.empty())
        return {};

    // The machine's own key set stands in for the bundle's "tavo" set; it
    // may hold any of the set's files.
    const bool fromSystem = set == kKeySetTavo && !m_systemKeyFolder.empty();
    const std::string& folder = fromSystem ? m_systemKeyFolder : m_keyFolder;
    if (set == kKeySetTavo && !anyFileIn(folder, files)) {
        logMessage(kTag, "No list server is configured: no pinned keys (", files[0], ", ", files[1],
                   ", ", files[2], ") in ",
                   joinPath(sys::platformContext()->systemConfigFolder, "certificates"),
                   " or in the bundle; the bundled device lists are used");
        // Storing the empty set means later calls find it in the cache, so this message is logged
        // only once.
        return storedSet(set, {});
    }

    std::vector<data::Bytes> keys;
    for (const auto& file : files) {
        const std::string path = joinPath(folder, file);
        // From the list server's folder, a missing file is skipped without a message. From the
        // bundle folder, it is logged as error 1.
        if (fromSystem && !sys::pathExists(path))
            continue;
        // Without blocking, only a regular file, and only so much.
        std::string text;
        // Anything that is not a regular file, or is larger than 64 KiB, counts as a read failure.
        if (sys::readRegularFile(path, text, kMaxKeyFileSize) != sys::FileReadStatus::Read) {
            logMessage(kTag, "Failed to read public key file (error 1): ", file);
            continue;
        }
        data::Bytes key;
        int error = decodePemKey(text, key);
        if (error == 2) {
            logMessage(kTag, "Failed to read public key file (error 2): ", file);
            continue;
        }
        if (error == 3) {
            logMessage(kTag, "Failed to open public key file (error 3): ", file);
            continue;
        }
        keys.push_back(std::move(key));
    }
    // Files that fail are left out, so the set may hold fewer keys than it has files.
    return storedSet(set, std::move(keys));
}

std::vector<data::Bytes> CertificateVerifyMac::storedSet(uint32_t set,
                                                         std::vector<data::Bytes> keys) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto inserted = m_keySets.emplace(set, std::move(keys));
    // emplace does not overwrite an existing entry, so every caller gets the set that was stored
    // first.
    return inserted.first->second; // another thread may have stored it first
}

void registerVerifier(const std::shared_ptr<CertificateVerifyMac>& verifier) {
    std::lock_guard<std::mutex> lock(g_verifierMutex);
    // The previous registration is replaced.
    g_verifier = verifier;
}

std::shared_ptr<CertificateVerifyMac> currentVerifier() {
    std::lock_guard<std::mutex> lock(g_verifierMutex);
    // This is null when nothing is registered or when the verifier has already been destroyed.
    return g_verifier.lock();
}

} // namespace base

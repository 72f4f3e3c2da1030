// On Linux: pinned public keys read from PEM files, checked against the chain OpenSSL presents.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/CertificateVerify.h"
#include "base/ListServer.h"
#include "data/Bytes.h"

namespace base {

// Pinning key sets.
inline constexpr uint32_t kKeySetNone = 0;
inline constexpr uint32_t kKeySetTavo = 1;
inline constexpr uint32_t kKeySetGoogle = 2;

// The key files of a set, in key order; empty for an unknown set.
const std::vector<std::string>& keySetFiles(uint32_t set);

// The key set that the URL's host selects: "tavo" in the host -> 1, else
// "google" -> 2, else 0 (also for hosts shorter than 4 characters).
uint32_t keySetForUrl(const std::string& url);

// Decodes the body of a PEM text the way key files are read. Returns 0 with
// the key, 2 when the text has 3 lines or fewer, 3 when nothing decodes.
int decodePemKey(const std::string& text, data::Bytes& key);

// Standard Base64 (with "=" padding, 4 characters to 3 bytes); stops at the
// first character outside the alphabet. Less than 4 characters give nothing.
data::Bytes base64Decode(const std::string& text);

// Loads and caches the pinned keys from the bundle's "certificates/ot" folder.
class CertificateVerifyMac : public CertificateVerify {
public:
    // Keys from applicationPath(kPathResources)/certificates/ot, and the
    // machine's own list server (systemListServer()).
    CertificateVerifyMac();
    // Keys from another folder (tests, tools).
    explicit CertificateVerifyMac(std::string keyFolder);
    // Keys from another folder, with a list server configuration: when it has
    // a key folder, the "tavo" set comes from there and its URL's host is
    // pinned with that set.
    CertificateVerifyMac(std::string keyFolder, const ListServerConfig& listServer);

    int32_t reserved0() override { return 0; }
    int32_t reserved1(const std::string& input, std::string* text) override;

    // A copy of the set's keys, loaded on first use (set 0: none, not stored).
    // A "tavo" set none of whose files is there is logged once, as no list
    // server configured.
    std::vector<data::Bytes> pinnedKeys(uint32_t set);

    // The key set for a request to the URL: "tavo" for the configured list
    // server's host, else keySetForUrl.
    uint32_t keySetFor(const std::string& url) const;

    // The folder the key files are read from.
    const std::string& keyFolder() const { return m_keyFolder; }

private:
    std::vector<data::Bytes> storedSet(uint32_t set, std::vector<data::Bytes> keys);

    std::string m_keyFolder;
    std::string m_systemKeyFolder;
    std::string m_listServerHost;
    std::mutex m_mutex;
    std::map<uint32_t, std::vector<data::Bytes>> m_keySets;
};

// Registry of the process-wide verifier (weak reference under its own mutex).
void registerVerifier(const std::shared_ptr<CertificateVerifyMac>& verifier);
std::shared_ptr<CertificateVerifyMac> currentVerifier();

} // namespace base

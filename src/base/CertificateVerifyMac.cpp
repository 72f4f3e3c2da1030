#include "base/CertificateVerifyMac.h"

namespace base {

CertificateVerifyMac::CertificateVerifyMac() {}
CertificateVerifyMac::CertificateVerifyMac(std::string keyFolder)
    : m_keyFolder(std::move(keyFolder)) {}
int32_t CertificateVerifyMac::reserved1(const std::string&, std::string* text) {
    if (text)
        text->clear();
    return 0;
}
std::vector<data::Bytes> CertificateVerifyMac::pinnedKeys(uint32_t) {
    return {};
}

namespace {
std::mutex g_verifierMutex;
std::weak_ptr<CertificateVerifyMac> g_verifier;
} // namespace

void registerVerifier(const std::shared_ptr<CertificateVerifyMac>& verifier) {
    std::lock_guard<std::mutex> lock(g_verifierMutex);
    g_verifier = verifier;
}

std::shared_ptr<CertificateVerifyMac> currentVerifier() {
    std::lock_guard<std::mutex> lock(g_verifierMutex);
    return g_verifier.lock();
}

} // namespace base

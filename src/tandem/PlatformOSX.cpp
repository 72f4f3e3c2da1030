#include "tandem/PlatformOSX.h"

#include "tandem/PlatformOSXRequest.h"

PlatformOSX::PlatformOSX() : m_updateEngine(this) {}
PlatformOSX::~PlatformOSX() = default;

bool PlatformOSX::download(const std::string&, data::Bytes& responseBody, bool* confirmed, bool,
                           bool, bool, const base::CancelFlag*, std::string* errorText) {
    responseBody.clear();
    if (confirmed)
        *confirmed = false;
    if (errorText)
        errorText->clear();
    return false;
}
bool PlatformOSX::post(const std::string&, const data::Bytes&, data::Bytes& responseBody, bool,
                       const base::CancelFlag*) {
    responseBody.clear();
    return false;
}
int32_t PlatformOSX::postRequest(const std::string&, const base::HttpHeaders&, const data::Bytes&,
                                 base::HttpHeaders& rh, data::Bytes& rb, bool,
                                 const base::CancelFlag*) {
    rh.clear();
    rb.clear();
    return -1;
}
int32_t PlatformOSX::putRequest(const std::string&, const base::HttpHeaders&, const data::Bytes&,
                                base::HttpHeaders& rh, data::Bytes& rb, bool,
                                const base::CancelFlag*) {
    rh.clear();
    rb.clear();
    return -1;
}
int32_t PlatformOSX::deleteRequest(const std::string&, const base::HttpHeaders&,
                                   base::HttpHeaders& rh, data::Bytes& rb, bool,
                                   const base::CancelFlag*) {
    rh.clear();
    rb.clear();
    return -1;
}
int32_t PlatformOSX::getRequest(const std::string&, const base::HttpHeaders&, base::HttpHeaders& rh,
                                data::Bytes& rb, bool, const base::CancelFlag*,
                                std::string* errorText) {
    rh.clear();
    rb.clear();
    if (errorText)
        errorText->clear();
    return -1;
}
tandem::PlatformUE& PlatformOSX::updateEngine() {
    return m_updateEngine;
}
tandem::PlatformCache& PlatformOSX::cache() {
    return m_cache;
}
int32_t PlatformOSX::guardedValue() {
    std::lock_guard<std::mutex> lock(m_valueMutex);
    return m_guardedValue;
}
void PlatformOSX::setGuardedValue(int32_t value) {
    std::lock_guard<std::mutex> lock(m_valueMutex);
    m_guardedValue = value;
}

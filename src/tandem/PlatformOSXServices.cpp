// Platform services other than HTTP transfers. Placeholder bodies until the
// services are built; each returns the failure result its callers handle.
#include <csignal>

#include "tandem/PlatformOSX.h"

pid_t PlatformOSX::launchApplication(const std::string&, const std::string&, int32_t* outValue,
                                     std::string* errorText) {
    if (outValue)
        *outValue = 0;
    if (errorText)
        errorText->clear();
    return 0;
}

int32_t PlatformOSX::waitMilliseconds(pid_t, uint32_t, int32_t* code) {
    if (code)
        *code = -1;
    return 0;
}

int32_t PlatformOSX::reserved3(int32_t* code) {
    if (code)
        *code = -1;
    return 0;
}

int PlatformOSX::killProcess(pid_t pid) {
    return ::kill(pid, 9);
}
void PlatformOSX::openUrl(const std::string&) {}
bool PlatformOSX::chooseFolder(std::string& path) {
    path.clear();
    return false;
}
bool PlatformOSX::isOnBattery() {
    return false;
}
void PlatformOSX::setSleepAllowed(bool allowed) {
    std::lock_guard<std::mutex> lock(m_sleepMutex);
    m_sleepAllowed = allowed;
}
bool PlatformOSX::isSleepAllowed() {
    std::lock_guard<std::mutex> lock(m_sleepMutex);
    return m_sleepAllowed;
}
bool PlatformOSX::keepUserDataOnRepair() {
    return m_keepUserDataPresent && m_keepUserData;
}
bool PlatformOSX::isJapaneseRegion() {
    return false;
}
std::string PlatformOSX::localeIdentifier() {
    return "en-US";
}
std::string PlatformOSX::regionCode() {
    return "US";
}
std::vector<std::string> PlatformOSX::preferredLanguages() {
    return {};
}
std::string PlatformOSX::languageCode() {
    return "en";
}
std::string PlatformOSX::osDescription() {
    return "OSX ";
}
std::string PlatformOSX::cpuName() {
    return "unknown";
}
std::string PlatformOSX::memorySize() {
    return "-";
}
std::string PlatformOSX::osVersion() {
    return "0.0.0";
}
int32_t PlatformOSX::reserved30(int64_t* outValue) {
    if (outValue)
        *outValue = 0;
    return 0;
}
void PlatformOSX::runOnMainThread(std::function<void()>) {}
bool PlatformOSX::showFileDialog(const tandem::FileDialogRequest&) {
    return true;
}
bool PlatformOSX::checkPermissions(int32_t, bool, const std::string&,
                                   std::shared_ptr<tandem::MessageReceiver>, uint32_t) {
    return false;
}
bool PlatformOSX::openPrivacySettings(int32_t) {
    return true;
}
bool PlatformOSX::launchPhotos(int32_t) {
    return false;
}
void PlatformOSX::launchEmbeddedUpdater() {}
void PlatformOSX::terminateDesktopApplication() {}
void PlatformOSX::endUpdateEngineProcesses() {}

std::string PlatformUEOSX::updateEngineApplication() {
    return {};
}
std::string PlatformUEOSX::updateEngineFolder() {
    return {};
}
bool PlatformUEOSX::installUpdateEngine(const std::string&, int32_t, uint32_t* outValue,
                                        std::string* errorText) {
    if (outValue)
        *outValue = 0;
    if (errorText)
        errorText->clear();
    return false;
}
std::vector<std::string> PlatformUEOSX::localAddresses(bool) {
    return {"localhost", "127.0.0.1"};
}
std::vector<tandem::ProxyRecord> PlatformUEOSX::systemProxies(const std::string&,
                                                              std::string* errorText) {
    if (errorText)
        errorText->clear();
    return {};
}
bool PlatformUEOSX::removeUpdateEngine(std::string& platformName) {
    platformName = "macOS";
    return true;
}

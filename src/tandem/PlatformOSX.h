// On Linux: platform services over src/sys (libcurl, logind, sysfs, /proc, libproxy, XDG).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/PlatformCacheHandler.h"
#include "sys/UrlConnection.h"
#include "tandem/Platform.h"
#include "tandem/PlatformUEOSX.h"

namespace base {
// Only a shared pointer to the sleep lock is held, so a forward declaration is enough here.
class SleepLock;
}

// The platform services of this system. Construction reads the device-repair
// setting of "ot-config.xml" in the data folder once.
class PlatformOSX : public tandem::Platform {
public:
    // The configuration file is read here and only here. Later edits to the file take effect only
    // in a new instance.
    PlatformOSX();
    ~PlatformOSX() override;
    // The class is not copyable: it holds mutexes, and its update engine is built with a pointer
    // to this instance.
    PlatformOSX(const PlatformOSX&) = delete;
    PlatformOSX& operator=(const PlatformOSX&) = delete;

    // The reserved slots need no work here. Slots 0, 5, 7, 8 and 43 do nothing, 19 returns an
    // empty pointer, 32 returns false, and 44 and 45 return 0.
    void reserved0() override {}
    pid_t launchApplication(const std::string& path, const std::string& argument,
                            int32_t* outValue = nullptr, std::string* errorText = nullptr) override;
    int32_t waitMilliseconds(pid_t process, uint32_t milliseconds, int32_t* code) override;
    int32_t reserved3(int32_t* code) override;
    int killProcess(pid_t pid) override;
    void reserved5() override {}
    void openUrl(const std::string& url) override;
    void reserved7() override {}
    void reserved8() override {}
    bool chooseFolder(std::string& path) override;
    bool isOnBattery() override;
    void setSleepAllowed(bool allowed) override;
    bool isSleepAllowed() override;

    // download forwards to downloadWithPolicy with a default policy, so both share one cache path.
    bool download(const std::string& url, data::Bytes& responseBody, bool* confirmed, bool useCache,
                  bool keepCachedOnFailure, bool noPinning, const base::CancelFlag* cancelFlag,
                  std::string* errorText) override;
    bool post(const std::string& url, const data::Bytes& body, data::Bytes& responseBody,
              bool noPinning, const base::CancelFlag* cancelFlag) override;
    int32_t postRequest(const std::string& url, const base::HttpHeaders& headers,
                        const data::Bytes& body, base::HttpHeaders& responseHeaders,
                        data::Bytes& responseBody, bool noPinning,
                        const base::CancelFlag* cancelFlag) override;
    int32_t putRequest(const std::string& url, const base::HttpHeaders& headers,
                       const data::Bytes& body, base::HttpHeaders& responseHeaders,
                       data::Bytes& responseBody, bool noPinning,
                       const base::CancelFlag* cancelFlag) override;
    int32_t deleteRequest(const std::string& url, const base::HttpHeaders& headers,
                          base::HttpHeaders& responseHeaders, data::Bytes& responseBody,
                          bool noPinning, const base::CancelFlag* cancelFlag) override;
    int32_t getRequest(const std::string& url, const base::HttpHeaders& headers,
                       base::HttpHeaders& responseHeaders, data::Bytes& responseBody,
                       bool noPinning, const base::CancelFlag* cancelFlag,
                       std::string* errorText) override;

    std::shared_ptr<void> reserved19() override { return {}; }
    bool keepUserDataOnRepair() override;
    bool isJapaneseRegion() override;
    std::string localeIdentifier() override;
    std::string regionCode() override;
    std::vector<std::string> preferredLanguages() override;
    std::string languageCode() override;
    std::string osDescription() override;
    std::string cpuName() override;
    std::string memorySize() override;
    std::string osVersion() override;
    int32_t reserved30(int64_t* outValue) override;
    void runOnMainThread(std::function<void()> task) override;
    bool reserved32() override { return false; }
    bool showFileDialog(const tandem::FileDialogRequest& request) override;
    bool checkPermissions(int32_t kind, bool askUser, const std::string& path,
                          std::shared_ptr<tandem::MessageReceiver> receiver,
                          uint32_t requestId) override;
    bool openPrivacySettings(int32_t kind) override;
    bool launchPhotos(int32_t kind) override;
    void launchEmbeddedUpdater() override;
    void terminateDesktopApplication() override;
    tandem::PlatformUE& updateEngine() override;
    tandem::PlatformCache& cache() override;
    // This overrides the base default, which ignores the policy. The policy's body limit and
    // acceptBody check both apply here.
    bool downloadWithPolicy(const std::string& url, data::Bytes& responseBody, bool* confirmed,
                            bool useCache, bool keepCachedOnFailure, bool noPinning,
                            const base::CancelFlag* cancelFlag, std::string* errorText,
                            const base::DownloadPolicy& policy) override;
    // guardedValue and setGuardedValue are the only access to m_guardedValue, each under
    // m_valueMutex.
    int32_t guardedValue() override;
    void setGuardedValue(int32_t value) override;
    void reserved43() override {}
    int32_t reserved44() override { return 0; }
    int32_t reserved45() override { return 0; }

    // Ends every running update-engine process (SIGKILL, polled every 150 ms).
    void endUpdateEngineProcesses();

    // The device-repair setting as read at construction.
    bool hasKeepUserDataSetting() const { return m_keepUserDataPresent; }
    // The body limit of downloads that set none: "config" / "network" /
    // "max-download-size" of "ot-config.xml" (bytes, decimal) as read at
    // construction, else kDefaultMaxDownloadBytes.
    uint64_t maxDownloadBytes() const { return m_maxDownloadBytes; }
    // This is the same limit sys uses as its default body size.
    static constexpr uint64_t kDefaultMaxDownloadBytes = sys::kDefaultMaxBodyBytes;

private:
    // Called only from the constructor. It may set m_maxDownloadBytes and the two keep-user-data
    // flags.
    void readConfiguration();

    // Declared first, so it is constructed before the other members. It receives this, and the
    // members declared after it are not yet constructed at that point.
    PlatformUEOSX m_updateEngine;
    // The download cache handed out by cache() and read and written by downloadWithPolicy.
    base::PlatformCacheHandler m_cache;
    std::mutex m_sleepMutex;
    // Sleep is allowed from the start, which matches what isSleepAllowed promises before any call
    // to setSleepAllowed.
    bool m_sleepAllowed = true;
    std::shared_ptr<base::SleepLock> m_sleepLock;
    // m_keepUserDataPresent is true only when the setting read "yes" or "no". m_keepUserData is
    // true only for "yes".
    bool m_keepUserDataPresent = false;
    bool m_keepUserData = false;
    // Replaced only by a positive decimal parsed from the configuration at construction.
    uint64_t m_maxDownloadBytes = kDefaultMaxDownloadBytes;
    std::mutex m_valueMutex;
    // Starts at 1, as slot 41 states.
    int32_t m_guardedValue = 1;
};

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "base/HttpHandler.h"
#include "base/HttpHeaders.h"
#include "base/PlatformCache.h"
#include "data/Bytes.h"
#include "data/Var.h"
#include "tandem/PlatformUE.h"

namespace tandem {

// Receives the asynchronous answers of the panel and permission slots: the
// caller's request identifier and a Dict message.
class MessageReceiver {
public:
    virtual ~MessageReceiver() = default;
    virtual void receive(uint32_t requestId, const Var& message) = 0;
};

// A save or open file dialog request (slot 33).
struct FileDialogRequest {
    uint32_t requestId = 0;
    bool save = false;
    std::string returnToState;
    std::shared_ptr<MessageReceiver> receiver;
};

// Operating-system services reached by portable code. The virtual slots are
// declared in table order; the destructor comes last.
class Platform {
public:
    virtual void reserved0() = 0; // 0
    // Returns the launched pid, or 0 on failure.
    virtual pid_t launchApplication(const std::string& path, const std::string& argument, // 1
                                    int32_t* outValue = nullptr,
                                    std::string* errorText = nullptr) = 0;
    virtual int32_t waitMilliseconds(pid_t process, uint32_t milliseconds, // 2
                                     int32_t* code) = 0;
    virtual int32_t reserved3(int32_t* code) = 0;     // 3
    virtual int killProcess(pid_t pid) = 0;           // 4
    virtual void reserved5() = 0;                     // 5
    virtual void openUrl(const std::string& url) = 0; // 6
    virtual void reserved7() = 0;                     // 7
    virtual void reserved8() = 0;                     // 8
    virtual bool chooseFolder(std::string& path) = 0; // 9
    virtual bool isOnBattery() = 0;                   // 10
    virtual void setSleepAllowed(bool allowed) = 0;   // 11
    virtual bool isSleepAllowed() = 0;                // 12

    // HTTP transfers (13-18).
    virtual bool download(const std::string& url, data::Bytes& responseBody, bool* confirmed, // 13
                          bool useCache, bool keepCachedOnFailure, bool noPinning,
                          const base::CancelFlag* cancelFlag, std::string* errorText) = 0;
    virtual bool post(const std::string& url, const data::Bytes& body, // 14
                      data::Bytes& responseBody, bool noPinning,
                      const base::CancelFlag* cancelFlag) = 0;
    virtual int32_t postRequest(const std::string& url, const base::HttpHeaders& headers, // 15
                                const data::Bytes& body, base::HttpHeaders& responseHeaders,
                                data::Bytes& responseBody, bool noPinning,
                                const base::CancelFlag* cancelFlag) = 0;
    virtual int32_t putRequest(const std::string& url, const base::HttpHeaders& headers, // 16
                               const data::Bytes& body, base::HttpHeaders& responseHeaders,
                               data::Bytes& responseBody, bool noPinning,
                               const base::CancelFlag* cancelFlag) = 0;
    virtual int32_t deleteRequest(const std::string& url, const base::HttpHeaders& headers, // 17
                                  base::HttpHeaders& responseHeaders, data::Bytes& responseBody,
                                  bool noPinning, const base::CancelFlag* cancelFlag) = 0;
    virtual int32_t getRequest(const std::string& url, const base::HttpHeaders& headers, // 18
                               base::HttpHeaders& responseHeaders, data::Bytes& responseBody,
                               bool noPinning, const base::CancelFlag* cancelFlag,
                               std::string* errorText) = 0;

    virtual std::shared_ptr<void> reserved19() = 0;                                    // 19
    virtual bool keepUserDataOnRepair() = 0;                                           // 20
    virtual bool isJapaneseRegion() = 0;                                               // 21
    virtual std::string localeIdentifier() = 0;                                        // 22
    virtual std::string regionCode() = 0;                                              // 23
    virtual std::vector<std::string> preferredLanguages() = 0;                         // 24
    virtual std::string languageCode() = 0;                                            // 25
    virtual std::string osDescription() = 0;                                           // 26
    virtual std::string cpuName() = 0;                                                 // 27
    virtual std::string memorySize() = 0;                                              // 28
    virtual std::string osVersion() = 0;                                               // 29
    virtual int32_t reserved30(int64_t* outValue) = 0;                                 // 30
    virtual void runOnMainThread(std::function<void()> task) = 0;                      // 31
    virtual bool reserved32() = 0;                                                     // 32
    virtual bool showFileDialog(const FileDialogRequest& request) = 0;                 // 33
    virtual bool checkPermissions(int32_t kind, bool askUser, const std::string& path, // 34
                                  std::shared_ptr<MessageReceiver> receiver,
                                  uint32_t requestId) = 0;
    virtual bool openPrivacySettings(int32_t kind) = 0; // 35
    virtual bool launchPhotos(int32_t kind) = 0;        // 36
    virtual void launchEmbeddedUpdater() = 0;           // 37
    virtual void terminateDesktopApplication() = 0;     // 38
    virtual PlatformUE& updateEngine() = 0;             // 39
    virtual PlatformCache& cache() = 0;                 // 40
    virtual int32_t guardedValue() = 0;                 // 41
    virtual void setGuardedValue(int32_t value) = 0;    // 42
    virtual void reserved43() = 0;                      // 43
    virtual int32_t reserved44() = 0;                   // 44
    virtual int32_t reserved45() = 0;                   // 45
    virtual ~Platform() = default;                      // 46, 47

    // download() under a policy (appended after the table above). A platform
    // that knows no policies ignores it.
    virtual bool downloadWithPolicy(const std::string& url, data::Bytes& responseBody,
                                    bool* confirmed, bool useCache, bool keepCachedOnFailure,
                                    bool noPinning, const base::CancelFlag* cancelFlag,
                                    std::string* errorText,
                                    const base::DownloadPolicy& /*policy*/) {
        return download(url, responseBody, confirmed, useCache, keepCachedOnFailure, noPinning,
                        cancelFlag, errorText);
    }
};

} // namespace tandem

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
    // One answer: the request's identifier and the Dict message.
    virtual void receive(uint32_t requestId, const data::Var& message) = 0;
};

// A save or open file dialog request (slot 33).
struct FileDialogRequest {
    uint32_t requestId = 0;                    // handed back with the answer
    bool save = false;                         // a save dialog, else an open dialog
    std::string returnToState;                 // handed back in the answer's message
    std::shared_ptr<MessageReceiver> receiver; // gets the answer
};

// Operating-system services reached by portable code. The virtual slots are
// declared in table order; the destructor comes last.
class Platform {
public:
    // Reserved: does nothing.
    virtual void reserved0() = 0; // 0
    // Ends every running update-engine process, then starts the application
    // at the path, with the argument as its only argument when not empty.
    // Returns the launched pid, or 0 on failure.
    virtual pid_t launchApplication(const std::string& path, const std::string& argument, // 1
                                    int32_t* outValue = nullptr,
                                    std::string* errorText = nullptr) = 0;
    // Sets code to -1 and sleeps for the milliseconds; returns 0.
    virtual int32_t waitMilliseconds(pid_t process, uint32_t milliseconds, // 2
                                     int32_t* code) = 0;
    // Reserved: sets code to -1, returns 0.
    virtual int32_t reserved3(int32_t* code) = 0; // 3
    // Ends the process at once (SIGKILL); 0, or -1 with errno set.
    virtual int killProcess(pid_t pid) = 0; // 4
    // Reserved: does nothing.
    virtual void reserved5() = 0; // 5
    // Opens the URL with the desktop's handler for it.
    virtual void openUrl(const std::string& url) = 0; // 6
    // Reserved: do nothing.
    virtual void reserved7() = 0; // 7
    virtual void reserved8() = 0; // 8
    // Lets the user choose a folder (on the main thread, waited for); writes
    // its path and returns whether one was chosen.
    virtual bool chooseFolder(std::string& path) = 0; // 9
    // Whether the computer runs on battery.
    virtual bool isOnBattery() = 0; // 10
    // Allows idle sleep, or prevents it for as long as it is not allowed
    // again (a base::SleepLock with the localised reason).
    virtual void setSleepAllowed(bool allowed) = 0; // 11
    // Whether idle sleep is allowed (at first it is).
    virtual bool isSleepAllowed() = 0; // 12

    // HTTP transfers (13-18), as base::GlobalHttpHandler's operations of the
    // same names take and answer them.

    // Conditional, cached GET: see base::GlobalHttpHandler::download().
    virtual bool download(const std::string& url, data::Bytes& responseBody, bool* confirmed, // 13
                          bool useCache, bool keepCachedOnFailure, bool noPinning,
                          const base::CancelFlag* cancelFlag, std::string* errorText) = 0;
    // POST: see base::GlobalHttpHandler::post().
    virtual bool post(const std::string& url, const data::Bytes& body, // 14
                      data::Bytes& responseBody, bool noPinning,
                      const base::CancelFlag* cancelFlag) = 0;
    // POST with headers: see base::GlobalHttpHandler::postRequest().
    virtual int32_t postRequest(const std::string& url, const base::HttpHeaders& headers, // 15
                                const data::Bytes& body, base::HttpHeaders& responseHeaders,
                                data::Bytes& responseBody, bool noPinning,
                                const base::CancelFlag* cancelFlag) = 0;
    // PUT: see base::GlobalHttpHandler::putRequest().
    virtual int32_t putRequest(const std::string& url, const base::HttpHeaders& headers, // 16
                               const data::Bytes& body, base::HttpHeaders& responseHeaders,
                               data::Bytes& responseBody, bool noPinning,
                               const base::CancelFlag* cancelFlag) = 0;
    // DELETE: see base::GlobalHttpHandler::deleteRequest().
    virtual int32_t deleteRequest(const std::string& url, const base::HttpHeaders& headers, // 17
                                  base::HttpHeaders& responseHeaders, data::Bytes& responseBody,
                                  bool noPinning, const base::CancelFlag* cancelFlag) = 0;
    // GET: see base::GlobalHttpHandler::getRequest().
    virtual int32_t getRequest(const std::string& url, const base::HttpHeaders& headers, // 18
                               base::HttpHeaders& responseHeaders, data::Bytes& responseBody,
                               bool noPinning, const base::CancelFlag* cancelFlag,
                               std::string* errorText) = 0;

    // Reserved: an empty pointer.
    virtual std::shared_ptr<void> reserved19() = 0; // 19
    // Whether "ot-config.xml" asks to keep the user's data when a device is
    // repaired ("config" / "device-repair" / "enable-keep-userdata" is
    // "yes"), as read at construction.
    virtual bool keepUserDataOnRepair() = 0; // 20
    // Whether the user's region is Japan.
    virtual bool isJapaneseRegion() = 0; // 21
    // The user's locale with "-" between its parts ("de-CH").
    virtual std::string localeIdentifier() = 0; // 22
    // The region part of localeIdentifier(); "US" when it has none.
    virtual std::string regionCode() = 0; // 23
    // The user's preferred languages, most preferred first.
    virtual std::vector<std::string> preferredLanguages() = 0; // 24
    // The product language chosen from preferredLanguages().
    virtual std::string languageCode() = 0; // 25
    // "OSX " followed by the system's version description.
    virtual std::string osDescription() = 0; // 26
    // The processor's brand text; "unknown" when the system does not tell.
    virtual std::string cpuName() = 0; // 27
    // Installed memory in whole gigabytes, followed by " GB".
    virtual std::string memorySize() = 0; // 28
    // The system's version: major, minor and patch joined by dots.
    virtual std::string osVersion() = 0; // 29
    // Reserved: sets outValue to 0, returns 0.
    virtual int32_t reserved30(int64_t* outValue) = 0; // 30
    // Runs the task on the main thread, later.
    virtual void runOnMainThread(std::function<void()> task) = 0; // 31
    // Reserved: false.
    virtual bool reserved32() = 0; // 32
    // Shows a save or open dialog on the main thread; the request's receiver
    // gets the answer.
    virtual bool showFileDialog(const FileDialogRequest& request) = 0; // 33
    // Checks (or asks the user for) a permission of kind PermissionKind; the
    // receiver gets the answer under requestId.
    virtual bool checkPermissions(int32_t kind, bool askUser, const std::string& path, // 34
                                  std::shared_ptr<MessageReceiver> receiver,
                                  uint32_t requestId) = 0;
    // Opens the desktop's settings for that permission.
    virtual bool openPrivacySettings(int32_t kind) = 0; // 35
    // Starts the photo application.
    virtual bool launchPhotos(int32_t kind) = 0; // 36
    // Starts the updater inside the running application's bundle.
    virtual void launchEmbeddedUpdater() = 0; // 37
    // Asks every running desktop application to quit.
    virtual void terminateDesktopApplication() = 0; // 38
    // The update-engine services.
    virtual PlatformUE& updateEngine() = 0; // 39
    // The download cache.
    virtual PlatformCache& cache() = 0; // 40
    // An integer kept under a mutex of its own for the platform's user; it
    // starts at 1.
    virtual int32_t guardedValue() = 0; // 41
    // Stores that integer.
    virtual void setGuardedValue(int32_t value) = 0; // 42
    // Reserved: does nothing.
    virtual void reserved43() = 0; // 43
    // Reserved: 0.
    virtual int32_t reserved44() = 0; // 44
    virtual int32_t reserved45() = 0; // 45
    virtual ~Platform() = default;    // 46, 47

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

// The platform services of PlatformOSX other than HTTP transfers, and the
// update-engine services of PlatformUEOSX.
#include <cerrno>
#include <chrono>

#include "base/Logging.h"
#include "base/SiblingApps.h"
#include "base/SleepLock.h"
#include "sys/Application.h"
#include "sys/Bundle.h"
#include "sys/Clock.h"
#include "sys/FileOps.h"
#include "sys/PowerSupply.h"
#include "sys/Process.h"
#include "sys/Workspace.h"
#include "tandem/Language.h"
#include "tandem/Panels.h"
#include "tandem/PlatformOSX.h"
#include "tandem/Proxies.h"
#include "tandem/SleepReason.h"
#include "tandem/SystemInfo.h"
#include "tandem/UpdateEngine.h"

namespace {

// Used to find the Photos and System Events applications and to ask for automation permission
// towards each.
const char kPhotosBundleId[] = "com.apple.Photos";
const char kSystemEventsBundleId[] = "com.apple.systemevents";

} // namespace

// ---- device repair ----

bool PlatformOSX::keepUserDataOnRepair() {
    // The stored choice counts only when its presence flag is also set; otherwise user data is not
    // kept.
    return m_keepUserDataPresent && m_keepUserData;
}

// ---- processes and applications ----

pid_t PlatformOSX::launchApplication(const std::string& path, const std::string& argument,
                                     int32_t* outValue, std::string* errorText) {
    // outValue is always 0 here, whether or not the launch succeeds.
    if (outValue)
        *outValue = 0;
    if (errorText)
        errorText->clear();
    // The update-engine processes are ended before every launch, even one that then fails.
    endUpdateEngineProcesses();
    std::vector<std::string> arguments;
    if (!argument.empty())
        arguments.push_back(argument);
    sys::Result<pid_t> opened = sys::openApplication(path, arguments, false);
    if (!opened.ok()) {
        if (errorText)
            *errorText = opened.status().message();
        // A failed launch returns pid 0, with the status message in errorText when one is given.
        return 0;
    }
    return *opened;
}

// The pid is not looked at: the call just sleeps for the given time, then reports code -1 and
// returns 0.
int32_t PlatformOSX::waitMilliseconds(pid_t, uint32_t milliseconds, int32_t* code) {
    if (code)
        *code = -1;
    if (milliseconds > 0)
        sys::clock().sleepFor(std::chrono::milliseconds(milliseconds));
    return 0;
}

int32_t PlatformOSX::reserved3(int32_t* code) {
    if (code)
        *code = -1;
    return 0;
}

int PlatformOSX::killProcess(pid_t pid) {
    // The interface's convention: 0, or -1 with errno set.
    const sys::Status killed = sys::killProcess(pid);
    if (killed.ok())
        return 0;
    // errno takes the error number of the failed status.
    errno = killed.errorNumber();
    return -1;
}

void PlatformOSX::openUrl(const std::string& url) {
    // The result is discarded, so a URL that cannot be opened fails silently.
    sys::openUrl(url).ignore();
}

void PlatformOSX::runOnMainThread(std::function<void()> task) {
    // An empty function is not posted.
    if (task)
        sys::postToMainThread(std::move(task));
}

int32_t PlatformOSX::reserved30(int64_t* outValue) {
    if (outValue)
        *outValue = 0;
    return 0;
}

void PlatformOSX::launchEmbeddedUpdater() {
    // The updater is looked for inside the main bundle's Frameworks folder.
    std::string updater =
        sys::mainBundlePath() + "/Contents/Frameworks/" + base::siblings::kUpdaterBundleFile;
    if (!sys::isDirectory(updater)) {
        base::logMessage("ot", "Failed to find embeded updater.");
        return;
    }
    if (!sys::openApplication(updater, {base::siblings::kUpdaterRestartArgument}, false).ok()) {
        base::logMessage("ot", "Failed to launch updater");
        return;
    }
    // The desktop application is ended only after the updater has started; on either failure it
    // keeps running.
    sys::terminateApplications(base::siblings::kDesktopBundleId);
}

void PlatformOSX::terminateDesktopApplication() {
    sys::terminateApplications(base::siblings::kDesktopBundleId);
}

void PlatformOSX::endUpdateEngineProcesses() {
    // The qualified name reaches the namespace function rather than this member, which would
    // otherwise call itself.
    tandem::endUpdateEngineProcesses();
}

// ---- power ----

bool PlatformOSX::isOnBattery() {
    return sys::isRunningOnBattery();
}

void PlatformOSX::setSleepAllowed(bool allowed) {
    // m_sleepMutex guards both m_sleepAllowed and m_sleepLock, so concurrent calls agree on
    // whether a lock is held.
    std::lock_guard<std::mutex> lock(m_sleepMutex);
    // Repeating the current value does nothing, so at most one SleepLock exists while sleep is
    // disallowed.
    if (allowed == m_sleepAllowed)
        return;
    m_sleepAllowed = allowed;
    if (allowed) {
        // Dropping the shared pointer releases the lock held while sleep was disallowed.
        m_sleepLock.reset();
        return;
    }
    // The reason text follows the user's language at the moment sleep is disallowed.
    std::string reason = tandem::localisedSleepReason(languageCode());
    m_sleepLock = std::make_shared<base::SleepLock>(reason);
}

bool PlatformOSX::isSleepAllowed() {
    std::lock_guard<std::mutex> lock(m_sleepMutex);
    return m_sleepAllowed;
}

// ---- language and region ----

bool PlatformOSX::isJapaneseRegion() {
    // The region is derived from the locale identifier, as in regionCode.
    return tandem::isJapaneseRegionOf(localeIdentifier());
}

std::string PlatformOSX::localeIdentifier() {
    return tandem::currentLocaleIdentifier();
}

std::string PlatformOSX::regionCode() {
    return tandem::regionCodeOf(localeIdentifier());
}

std::vector<std::string> PlatformOSX::preferredLanguages() {
    return tandem::userPreferredLanguages();
}

std::string PlatformOSX::languageCode() {
    return tandem::userLanguageCode();
}

// ---- system information ----

std::string PlatformOSX::osDescription() {
    return tandem::osDescriptionText();
}

std::string PlatformOSX::cpuName() {
    return tandem::cpuNameText();
}

std::string PlatformOSX::memorySize() {
    return tandem::memorySizeText();
}

std::string PlatformOSX::osVersion() {
    return tandem::osVersionText();
}

// ---- panels and permissions ----

bool PlatformOSX::chooseFolder(std::string& path) {
    // The chooser is a process of its own: it runs from the calling thread,
    // which waits for it (the main thread included).
    path = tandem::runFolderChooser();
    // A cancelled chooser yields an empty path, so false.
    return !path.empty();
}

bool PlatformOSX::showFileDialog(const tandem::FileDialogRequest& request) {
    // The request is captured by copy, so it outlives the caller; the call returns true before the
    // dialog has run, and its result is not reported here.
    runOnMainThread([request]() { tandem::runFileDialog(request); });
    return true;
}

// askUser is not used; each branch sends the same result to the receiver, when one is given, that
// it returns.
bool PlatformOSX::checkPermissions(int32_t kind, bool /*askUser*/, const std::string& path,
                                   std::shared_ptr<tandem::MessageReceiver> receiver,
                                   uint32_t requestId) {
    if (kind == tandem::kPermissionFullDiskAccess) {
        // Full disk access is judged by whether a probe file can be created at path; the message
        // carries no mode.
        bool permitted = tandem::canCreateProbeFile(path);
        if (receiver)
            receiver->receive(requestId, tandem::permissionMessage(permitted, nullptr));
        return permitted;
    }
    if (kind == tandem::kPermissionAutomation) {
        // System Events is started when it is not running, before its automation status is asked
        // for.
        if (sys::runningApplications(kSystemEventsBundleId).empty()) {
            std::string systemEvents = sys::pathForBundleIdentifier(kSystemEventsBundleId);
            if (!systemEvents.empty())
                sys::openApplication(systemEvents, {}, false).ignore();
        }
        int32_t systemStatus = tandem::automationStatusForTarget(kSystemEventsBundleId);
        int32_t photosStatus = tandem::automationStatusForTarget(kPhotosBundleId);
        // Only the Photos status decides permitted; both statuses go into the mode text.
        bool permitted = photosStatus == tandem::kAutomationPermitted;
        std::string mode = tandem::automationPermissionsMode(systemStatus, photosStatus);
        if (receiver)
            receiver->receive(requestId, tandem::permissionMessage(permitted, mode.c_str()));
        return permitted;
    }
    // Any other kind is reported as permitted, with mode "ok".
    if (receiver)
        receiver->receive(requestId, tandem::permissionMessage(true, "ok"));
    return true;
}

bool PlatformOSX::openPrivacySettings(int32_t) {
    // The privacy panes have no counterpart here: nothing is opened.
    return true;
}

bool PlatformOSX::launchPhotos(int32_t kind) {
    // Only kind 0 is handled; the result is true even when Photos is not found or fails to open.
    if (kind != 0)
        return false;
    std::string photos = sys::pathForBundleIdentifier(kPhotosBundleId);
    if (!photos.empty())
        sys::openApplication(photos, {}, false).ignore();
    return true;
}

// ---- update engine ----

std::string PlatformUEOSX::updateEngineApplication() {
    return tandem::installedUpdateEngineApplication();
}

std::string PlatformUEOSX::updateEngineFolder() {
    return tandem::installedUpdateEngineFolder();
}

// option is unused; the result is only that of the archive install.
bool PlatformUEOSX::installUpdateEngine(const std::string& archive, int32_t, uint32_t* outValue,
                                        std::string* errorText) {
    if (outValue)
        *outValue = 0;
    if (errorText)
        errorText->clear();
    return tandem::installUpdateEngineArchive(archive);
}

bool PlatformUEOSX::removeUpdateEngine(std::string& platformName) {
    // The name is always "macOS", and true is returned whatever the removal did.
    platformName = "macOS";
    tandem::removeUpdateEngineFolders();
    return true;
}

std::vector<std::string> PlatformUEOSX::localAddresses(bool loopbackOnly) {
    return tandem::localAddressList(loopbackOnly);
}

std::vector<tandem::ProxyRecord> PlatformUEOSX::systemProxies(const std::string& url,
                                                              std::string* errorText) {
    return tandem::systemProxyRecords(url, errorText);
}

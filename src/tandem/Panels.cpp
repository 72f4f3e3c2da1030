/*
 * Builds the answers of the permission and file-dialog slots and runs the file and folder
 * choosers. automationPermissionsMode folds two automation answers into one mode text. The message
 * builders wrap results in Dict messages and carry paths as hexadecimal through hexBytes.
 * canCreateProbeFile tests whether a folder is writable by creating and removing a randomly named
 * file. runFileDialog and runFolderChooser share choosePath, which turns both a cancel and a
 * failure into "".
 */
#include "tandem/Panels.h"

#include <cerrno>

#include "base/Logging.h"
#include "base/StringUtil.h"
#include "sys/FileChooser.h"
#include "sys/FileOps.h"
#include "sys/Workspace.h"
#include "tandem/InstanceId.h"

using data::Var;

namespace tandem {

std::string automationPermissionsMode(int32_t systemEvents, int32_t photos) {
    bool systemPermitted = systemEvents == kAutomationPermitted;
    bool systemMissing = systemEvents == kAutomationProcessNotFound;
    // The Photos answer decides first. If Photos is permitted, the mode is "ok" when System Events
    // is permitted or not running, else "missingSystem". Photos not running gives "photosClosed"
    // whatever System Events said. A refused Photos gives "missingPhotos" only when System Events
    // is permitted, otherwise "missingSystem".
    if (photos == kAutomationPermitted)
        return systemPermitted || systemMissing ? "ok" : "missingSystem";
    if (photos == kAutomationProcessNotFound)
        return "photosClosed";
    if (systemPermitted)
        return "missingPhotos";
    return "missingSystem";
}

int32_t automationStatusForTarget(const std::string& bundleId) {
    // This never answers with a refusal: only permitted or not running.
    return sys::runningApplications(bundleId).empty() ? kAutomationProcessNotFound
                                                      : kAutomationPermitted;
}

Var permissionMessage(bool hasPermission, const char* mode) {
    Var message(Var::Dict);
    message.member("type") = "checkPermissions";
    message.member("resultCode") = 0;
    Var& inner = message.member("checkPermissions");
    // The inner value is made a Dict before its members are added.
    inner = Var(Var::Dict);
    inner.member("hasPermission") = hasPermission;
    if (mode != nullptr)
        inner.member("permissionsMode") = mode;
    return message;
}

bool canCreateProbeFile(const std::string& folder) {
    if (!sys::isDirectory(folder))
        return false;
    // Named as a UUID usually is shown: upper-case.
    std::string name = base::toUpperCase(generateRandomUuid());
    // The name is empty when the random source failed, and then the folder is reported as not
    // writable. No fixed fallback name is tried.
    if (name.empty())
        return false;
    name += ".tmp";
    // "/tmp" and "/tmp/" both give "/tmp/<NAME>.tmp".
    std::string probe = folder + (folder.back() == '/' ? "" : "/") + name;
    if (!sys::createNewFile(probe, "temp", 0644).ok())
        return false;
    // The outcome of the removal is ignored. The write already succeeded, so the answer is true
    // even if the probe stays behind.
    sys::removeFile(probe).ignore();
    return true;
}

std::string hexBytes(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // Reading bytes as unsigned char keeps byte >> 4 within 0..15 for bytes from 0x80 up. For
    // example, "A/" gives "412f".
    for (unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return text;
}

Var fileDialogMessage(bool chosen, const std::string& path, const std::string& returnToState) {
    Var message(Var::Dict);
    message.member("hasFilePath") = chosen;
    if (chosen)
        message.member("pathBytes") = hexBytes(path);
    else
        message.member("returnToState") = returnToState;
    return message;
}

Var folderChoiceMessage(const std::string& path, const std::string& returnToState) {
    Var message(Var::Dict);
    // The answer depends on whether the path is an existing directory now. An empty or vanished
    // path gives false together with returnToState.
    bool exists = sys::isDirectory(path);
    message.member("hasDirPath") = exists;
    if (exists)
        message.member("pathBytes") = hexBytes(path);
    else
        message.member("returnToState") = returnToState;
    return message;
}

namespace {

// The chosen path, or "" when there is none. A cancel is the user's answer;
// a chooser that could not be shown is a fault the user may not even have
// seen, so only that goes into the log.
std::string choosePath(const sys::FileChooserOptions& options) {
    sys::Result<std::string> chosen = sys::runFileChooser(options);
    if (chosen.ok())
        return *chosen;
    // ECANCELED marks the user's cancel, which is not logged.
    if (chosen.status().errorNumber() != ECANCELED)
        base::logMessage("ot", "File chooser failed: " + chosen.status().message());
    return std::string();
}

} // namespace

std::string runFolderChooser() {
    sys::FileChooserOptions options;
    options.mode = sys::FileChooserMode::ChooseFolder;
    return choosePath(options);
}

void runFileDialog(const FileDialogRequest& request) {
    sys::FileChooserOptions options;
    options.mode = request.save ? sys::FileChooserMode::SaveFile : sys::FileChooserMode::OpenFile;
    options.extension = "otb";
    const std::string path = choosePath(options);
    // Without a receiver the dialog still runs, but its answer is dropped. An empty path, from a
    // cancel or a failure, gives "hasFilePath" false.
    if (request.receiver)
        request.receiver->receive(request.requestId,
                                  fileDialogMessage(!path.empty(), path, request.returnToState));
}

} // namespace tandem

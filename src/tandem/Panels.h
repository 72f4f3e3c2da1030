#pragma once

#include <cstdint>
#include <string>

#include "data/Var.h"
#include "tandem/Platform.h"

namespace tandem {

// Permission kinds of the permission and privacy-pane slots.
enum PermissionKind : int32_t { kPermissionAutomation = 0, kPermissionFullDiskAccess = 1 };

// What an automation request to one target answered: permitted, the target
// is not running (the Apple-event "process not found" code), or refused.
constexpr int32_t kAutomationPermitted = 0;
constexpr int32_t kAutomationProcessNotFound = -600;

// "ok", "missingSystem", "missingPhotos" or "photosClosed" from the answers
// for System Events and for Photos.
std::string automationPermissionsMode(int32_t systemEvents, int32_t photos);

// The automation answer for a target application. There are no Apple events
// here and so nothing to refuse: a running application with that bundle
// identifier is permitted, otherwise it is not running.
int32_t automationStatusForTarget(const std::string& bundleId);

// {"type": "checkPermissions", "resultCode": 0, "checkPermissions":
// {"hasPermission": ..., "permissionsMode": ... (when mode is not null)}}.
data::Var permissionMessage(bool hasPermission, const char* mode);

// Whether a probe file (a random UUID followed by ".tmp", content "temp") can
// be created in the folder; the probe is removed again.
bool canCreateProbeFile(const std::string& folder);

// Lower-case hexadecimal, two digits per byte.
std::string hexBytes(const std::string& bytes);

// Answers of the file dialog and of a folder choice.
data::Var fileDialogMessage(bool chosen, const std::string& path, const std::string& returnToState);
data::Var folderChoiceMessage(const std::string& path, const std::string& returnToState);

// Shows the folder chooser and waits for it: the chosen folder, or "" when
// the user cancelled or no chooser could be shown (that failure is logged; a
// cancel is not).
std::string runFolderChooser();

// Shows the save or open dialog of a request (files of type "otb" preferred,
// other types allowed), waits for it and hands the answer to the request's
// receiver: "hasFilePath" true with "pathBytes", or false with the request's
// "returnToState".
void runFileDialog(const FileDialogRequest& request);

} // namespace tandem

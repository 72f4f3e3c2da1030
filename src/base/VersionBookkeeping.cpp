// The version bookkeeping of the launcher: the downloaded version in
// "updateversion.json" and the forced version in the agent's user defaults.

#include <cerrno>

#include "base/LauncherMac.h"
#include "base/Logging.h"
#include "base/SiblingApps.h"
#include "base/StringUtil.h"
#include "data/Json.h"
#include "sys/FileOps.h"
#include "sys/Preferences.h"

using data::Var;

namespace base {

namespace {
constexpr const char kTag[] = "autoupdate";
constexpr const char kVersionFileName[] = "updateversion.json";
} // namespace

bool LauncherMac::versionFilePath(std::string& path) {
    // Cleared first so that every failure path leaves the caller an empty path.
    path.clear();
    const std::string directory = workingDirectory();
    if (directory.empty()) {
        logMessage(kTag, "Application support directory missing.");
        return false;
    }
    std::string error;
    const sys::FileKind kind = sys::fileKind(directory, true, &error);
    // Unknown means the status could not be read at all, as distinct from a path that exists but
    // is not a folder.
    if (kind == sys::FileKind::Unknown) {
        logMessage(kTag, "Failed to check path status, ", error);
        return false;
    }
    if (kind != sys::FileKind::Directory) {
        logMessage(kTag, "Application support directory missing.");
        return false;
    }
    // The record sits directly in the working directory; the folder is checked but not created
    // here.
    path = directory + "/" + kVersionFileName;
    return true;
}

bool LauncherMac::saveDownloadedVersion(const VersionNumber& version) {
    logMessage(kTag, "Saving downloaded version");
    std::string path;
    if (!versionFilePath(path)) {
        logMessage(kTag, "Failed to get version info path");
        return false;
    }
    Var root(Var::Dict);
    // The record is a Dict with one member, "version", holding the version as dotted text.
    root.member("version") = Var(formatVersion(version));
    data::Bytes json;
    data::varToJson(root, json);
    // Replaced in one step: a process killed while writing leaves the old
    // record or the new one.
    switch (sys::writeFileAtomicallyReporting(path, json.data(), json.size(), 0666)) {
    case sys::AtomicWriteFailure::None:
        return true;
    case sys::AtomicWriteFailure::Create:
        logMessage(kTag, "Failed to open version info file");
        return false;
    // A failed write falls through to the shared false below without a log line of its own.
    case sys::AtomicWriteFailure::Write:
        break;
    }
    return false;
}

OptionalVersion LauncherMac::downloadedVersion() {
    logMessage(kTag, "Getting downloaded version");
    std::string path;
    if (!versionFilePath(path)) {
        logMessage(kTag, "Failed to get version info path.");
        // The false flag tells callers there is no usable record, as distinct from a record
        // holding some version.
        return {false, {}};
    }
    // Without blocking (a FIFO in its place), only a regular file, and only
    // so much.
    constexpr uint64_t kMaxVersionFileSize = 1u << 20;
    std::string text;
    if (sys::readRegularFile(path, text, kMaxVersionFileSize) != sys::FileReadStatus::Read) {
        logMessage(kTag, "Failed to open version info file.");
        return {false, {}};
    }
    const Var root = data::jsonToVar(text);
    const Var& version = root.get("version");
    // Both checks are needed: the text may not be JSON or not an object, and an object may lack
    // "version" or hold a number there.
    if (!root.isDict() || !version.isString()) {
        logMessage(kTag, "Failed to read json");
        return {false, {}};
    }
    // Any string is accepted; a piece that is not a number becomes 0, so "abc" gives {0}.
    return {true, parseVersion(version.string())};
}

bool LauncherMac::deleteDownloadedVersion() {
    logMessage(kTag, "Getting downloaded version");
    std::string path;
    if (!versionFilePath(path)) {
        logMessage(kTag, "Failed to get version info path.");
        return false;
    }
    if (sys::Status removed = sys::removeFile(path); !removed.ok()) {
        // A missing file still returns false but is not logged, since there was nothing to delete.
        if (removed.errorNumber() != ENOENT)
            logMessage(kTag, "Failed to delete version info.");
        return false;
    }
    return true;
}

bool LauncherMac::setForcedUpdateVersion(const VersionNumber& version) {
    const std::string text = formatVersion(version);
    // formatVersion gives "" only for an empty vector, so an empty version is never stored.
    if (text.empty()) {
        return false;
    }
    sys::UserDefaults defaults(sys::UserDefaults::standardDomain());
    defaults.setString(siblings::kForcedUpdateKey, text);
    // The flush result is ignored: the method returns true once the value is set, whether or not
    // it reached disk.
    defaults.synchronize().ignore();
    return true;
}

OptionalVersion LauncherMac::forcedUpdateVersion() {
    sys::UserDefaults defaults(sys::UserDefaults::standardDomain());
    const Var value = defaults.value(siblings::kForcedUpdateKey);
    if (value.isNull()) {
        return {false, {}};
    }
    // A value stored with a non-string type is turned to text with toText and then read piece by
    // piece like a string.
    return {true, parseVersion(value.isString() ? value.string() : value.toText())};
}

} // namespace base

#include "base/ApplicationPath.h"

#include "base/Logging.h"
#include "base/PathUtil.h"
#include "sys/Bundle.h"
#include "sys/FileOps.h"
#include "sys/PrivateFolder.h"
#include "sys/UserDirs.h"

namespace base {
namespace {

// The folders hold the user's settings, URLs and device identifiers: theirs
// alone.
constexpr unsigned kFolderMode = 0700;

// The product's folder below an XDG base directory.
constexpr char kProductFolder[] = "Tavo/Orbela Tandem";

std::string nonEmptyJoin(const std::string& base, const std::string& relative) {
    return base.empty() ? std::string() : joinPath(base, relative);
}

// A folder of the user's own files below an XDG base directory: made (mode
// 0700) when missing and used only when nobody else can change what is in it
// (sys::checkPrivateFolder). "" when there is no base (no home) or when
// others could; `why` then says why. A folder that cannot be made is
// returned all the same: its use fails and says so.
std::string ownFolder(const std::string& base, const std::string& relative, std::string* why) {
    if (base.empty())
        return std::string();
    const std::string path = joinPath(base, relative);
    sys::Status made = sys::makePrivateFolders(base, relative, kFolderMode);
    if (made.errorNumber() == EPERM) {
        if (why)
            *why = "Not using " + path + ": " + made.message();
        return std::string();
    }
    if (!made.ok())
        logMessage("CREATEDIR", "Failed");
    return path;
}

// Settings, configuration, install state and the update's working folder
// (the user's own data, not documents), their backups, and the logs.
bool isOwnFolderKind(int kind) {
    return kind == kPathData || kind == kPathBackups || kind == kPathLogs;
}

std::string ownFolderOfKind(int kind, std::string* why) {
    const std::string product = kProductFolder;
    switch (kind) {
    case kPathData:
        return ownFolder(sys::dataHome(), product, why);
    case kPathBackups:
        return ownFolder(sys::dataHome(), product + "/Backups", why);
    case kPathLogs:
        return ownFolder(sys::stateHome(), product + "/logs", why);
    default:
        return std::string();
    }
}

std::string pathOfKind(int kind) {
    switch (kind) {
    case kPathTemporary: {
        std::string path = joinPath(sys::temporaryDirectory(), "com.tavomobile.Orbela-Tandem");
        // A folder that cannot be made shows when the path is used.
        sys::makeFolders(path).ignore();
        return path;
    }
    case kPathPictures:
        return sys::userFolder(sys::UserFolder::Pictures);
    case kPathMusic:
        return sys::userFolder(sys::UserFolder::Music);
    case kPathResources:
        return nonEmptyJoin(sys::mainBundlePath(), "Contents/Resources/resources");
    case kPathLocales:
        return nonEmptyJoin(sys::mainBundlePath(), "Contents/Resources/locales");
    case kPathHome:
        return sys::homeDirectory();
    case kPathDocuments:
        return sys::userFolder(sys::UserFolder::Documents);
    case kPathBundle:
        return sys::mainBundlePath();
    case kPathApplicationSupport:
        return sys::userFolder(sys::UserFolder::ApplicationSupport);
    case kPathDeviceBackups:
        return nonEmptyJoin(
            nonEmptyJoin(sys::userFolder(sys::UserFolder::ApplicationSupport), "MobileSync"),
            "Backup");
    case kPathWebUI:
        return nonEmptyJoin(sys::mainBundlePath(), "Contents/Resources/webui/dist");
    case kPathDesktop:
        return sys::userFolder(sys::UserFolder::Desktop);
    default:
        return std::string();
    }
}

} // namespace

std::string applicationPath(int kind) {
    std::string why;
    std::string path = applicationPath(kind, &why);
    if (!why.empty())
        logMessage("CREATEDIR", why);
    return path;
}

std::string applicationPath(int kind, std::string* why) {
    if (kind < 0 || kind >= 15)
        return std::string();
    std::string path;
    try {
        if (isOwnFolderKind(kind))
            return ownFolderOfKind(kind, why);
        path = pathOfKind(kind);
    } catch (...) {
        return std::string();
    }
    if (path.empty())
        return std::string();
    ensureDirectory(path, kFolderMode);
    return path;
}

std::string cacheFolder(std::string* why) {
    try {
        return ownFolder(sys::cacheHome(), kProductFolder, why);
    } catch (...) {
        return std::string();
    }
}

} // namespace base

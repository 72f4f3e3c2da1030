#include "base/ApplicationPath.h"

#include "base/PathUtil.h"
#include "sys/Bundle.h"
#include "sys/FileOps.h"
#include "sys/UserDirs.h"

namespace base {
namespace {

// The folders hold the user's settings, URLs and device identifiers: theirs
// alone.
constexpr unsigned kFolderMode = 0700;

std::string nonEmptyJoin(const std::string& base, const std::string& relative) {
    return base.empty() ? std::string() : joinPath(base, relative);
}

// The product's folder below an XDG base directory.
std::string productFolder(const std::string& base) {
    return nonEmptyJoin(nonEmptyJoin(base, "Tavo"), "Orbela Tandem");
}

// Settings, configuration, install state and the update's working folder:
// the user's own data, not documents.
std::string dataFolder() {
    return productFolder(sys::dataHome());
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
    case kPathData:
        return dataFolder();
    case kPathBackups:
        return nonEmptyJoin(dataFolder(), "Backups");
    case kPathLogs:
        return nonEmptyJoin(productFolder(sys::stateHome()), "logs");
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
    if (kind < 0 || kind >= 15)
        return std::string();
    std::string path;
    try {
        path = pathOfKind(kind);
    } catch (...) {
        return std::string();
    }
    if (path.empty())
        return std::string();
    ensureDirectory(path, kFolderMode);
    return path;
}

std::string cacheFolder() {
    std::string path = productFolder(sys::cacheHome());
    if (!path.empty())
        ensureDirectory(path, kFolderMode);
    return path;
}

} // namespace base

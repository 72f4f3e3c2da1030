#include "base/PathUtil.h"

#include <vector>

#include "base/Logging.h"
#include "sys/Text.h"

namespace base {
namespace {

// Splits at every "/", keeping empty parts between separators, without a
// trailing empty part.
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts = sys::splitAt(path, '/');
    if (parts.back().empty()) // splitAt always gives at least one part
        parts.pop_back();
    return parts;
}

} // namespace

bool ensureDirectory(const std::string& path, unsigned mode) {
    if (sys::makeFolders(path, mode).ok())
        return true;
    logMessage("CREATEDIR", "Failed");
    return false;
}

bool ensureDirectoryQuiet(const std::string& path, unsigned mode) {
    return sys::makeFolders(path, mode).ok();
}

namespace {

// What the erase operations find at a path (links not followed); anything but
// nothing or a folder is logged as a failure under "ERASEDIR".
enum class EraseTarget { Nothing, Directory, Other };

EraseTarget eraseTarget(const std::string& path) {
    switch (sys::fileKind(path, false)) {
    case sys::FileKind::Missing:
        return EraseTarget::Nothing;
    case sys::FileKind::Directory:
        return EraseTarget::Directory;
    default:
        logMessage("ERASEDIR", "Failed");
        return EraseTarget::Other;
    }
}

} // namespace

bool eraseDirectory(const std::string& path) {
    EraseTarget target = eraseTarget(path);
    if (target != EraseTarget::Directory)
        return target == EraseTarget::Nothing;
    if (!sys::removeTree(path).ok()) {
        logMessage("ERASEDIR", "Failed");
        return false;
    }
    return true;
}

bool eraseDirectoryContents(const std::string& path) {
    EraseTarget target = eraseTarget(path);
    if (target != EraseTarget::Directory)
        return target == EraseTarget::Nothing;
    // What cannot be removed stays; the folder is as empty as it can be made.
    sys::removeFolderContents(path).ignore();
    return true;
}

bool eraseFile(const std::string& path) {
    if (sys::fileKind(path, false) != sys::FileKind::RegularFile)
        return false;
    if (!sys::removeFile(path).ok()) {
        logMessage("ERASEFILE", "Failed");
        return false;
    }
    return true;
}

std::string joinPath(const std::string& a, const std::string& b) {
    if (a.empty() || a.back() != '/')
        return a + "/" + b;
    return a + b;
}

std::string fileName(const std::string& path) {
    std::vector<std::string> parts = splitPath(path);
    return parts.empty() ? path : parts.back();
}

std::string parentPath(const std::string& path) {
    std::vector<std::string> parts = splitPath(path);
    if (!parts.empty())
        parts.pop_back();
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            joined += '/';
        joined += parts[i];
    }
    return joined;
}

std::string fileExtension(const std::string& path) {
    std::string name = fileName(path);
    size_t first = name.find('.');
    if (first == std::string::npos)
        return std::string();
    size_t second = name.find('.', first + 1);
    return name.substr(first + 1,
                       second == std::string::npos ? std::string::npos : second - first - 1);
}

} // namespace base

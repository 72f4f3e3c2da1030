#include "base/PathUtil.h"

#include <boost/filesystem.hpp>
#include <vector>

#include "base/Logging.h"
#include "sys/Text.h"

namespace fs = boost::filesystem;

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

bool ensureDirectory(const std::string& path) {
    if (sys::makeFolders(path))
        return true;
    logMessage("CREATEDIR", "Failed");
    return false;
}

bool ensureDirectoryQuiet(const std::string& path) {
    return sys::makeFolders(path);
}

namespace {

// What the erase operations find at a path; anything but nothing or a folder
// is logged as a failure under "ERASEDIR".
enum class EraseTarget { Nothing, Directory, Other };

EraseTarget eraseTarget(const std::string& path) {
    boost::system::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_not_found)
        return EraseTarget::Nothing;
    if (ec || status.type() != fs::directory_file) {
        logMessage("ERASEDIR", "Failed");
        return EraseTarget::Other;
    }
    return EraseTarget::Directory;
}

} // namespace

bool eraseDirectory(const std::string& path) {
    try {
        EraseTarget target = eraseTarget(path);
        if (target != EraseTarget::Directory)
            return target == EraseTarget::Nothing;
        boost::system::error_code ec;
        fs::remove_all(path, ec);
        if (ec) {
            logMessage("ERASEDIR", "Failed");
            return false;
        }
        return true;
    } catch (...) {
        logMessage("ERASEDIR", "Failed");
        return false;
    }
}

bool eraseDirectoryContents(const std::string& path) {
    try {
        EraseTarget target = eraseTarget(path);
        if (target != EraseTarget::Directory)
            return target == EraseTarget::Nothing;
        boost::system::error_code ec;
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        for (const fs::path& entry : entries) {
            boost::system::error_code ignored;
            fs::remove_all(entry, ignored);
        }
        return true;
    } catch (...) {
        return true;
    }
}

bool eraseFile(const std::string& path) {
    try {
        boost::system::error_code ec;
        fs::file_status status = fs::symlink_status(path, ec);
        if (ec || status.type() != fs::regular_file)
            return false;
        if (!fs::remove(path, ec) || ec) {
            logMessage("ERASEFILE", "Failed");
            return false;
        }
        return true;
    } catch (...) {
        logMessage("ERASEFILE", "Failed");
        return false;
    }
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

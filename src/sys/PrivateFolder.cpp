/*
 * Checks and makes folders that only this user can change. checkPrivateFolder resolves base plus
 * relative with realpath, then walks each folder from "/" down with lstat, asking unsafeBecause
 * whether another user owns it or may write it. Folders below base are held to stricter rules than
 * base and its ancestors. makePrivateFolders makes base, checks it, then creates each level of
 * relative one at a time and checks again after each mkdir, so nothing is made inside a folder
 * that failed the check.
 */
#include "sys/PrivateFolder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "sys/FileOps.h"

namespace sys {
namespace {

// Empty pieces are dropped: "/a//b/" gives {"a","b"} and "" gives none. Looping while start <=
// size keeps a last piece that has no trailing slash.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > start)
            parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// sysconf returns -1 when the system states no limit; 16384 bytes is used then.
std::vector<char> lookupBuffer(int which) {
    long size = ::sysconf(which);
    return std::vector<char>(size > 0 ? static_cast<size_t>(size) : 16384);
}

// Whether `group` is this user's private group: the user's primary group,
// named as the user, with nobody else in it.
bool isOwnPrivateGroup(gid_t group) {
    std::vector<char> userBuffer = lookupBuffer(_SC_GETPW_R_SIZE_MAX);
    passwd user{};
    passwd* userFound = nullptr;
    if (::getpwuid_r(::geteuid(), &user, userBuffer.data(), userBuffer.size(), &userFound) != 0 ||
        !userFound || user.pw_gid != group)
        return false;
    std::vector<char> groupBuffer = lookupBuffer(_SC_GETGR_R_SIZE_MAX);
    ::group entry{};
    ::group* groupFound = nullptr;
    if (::getgrgid_r(group, &entry, groupBuffer.data(), groupBuffer.size(), &groupFound) != 0 ||
        !groupFound || !entry.gr_name || std::strcmp(entry.gr_name, user.pw_name) != 0)
        return false;
    // Any member other than the user makes the group shared; an empty member list passes.
    for (char** member = entry.gr_mem; member && *member; ++member)
        if (std::strcmp(*member, user.pw_name) != 0)
            return false;
    return true;
}

// Why others can change what is in the folder `path` (described by `info`);
// "" when they cannot. `ours` for the folders that must be this user's.
std::string unsafeBecause(const struct stat& info, bool ours) {
    const uid_t me = ::geteuid();
    // For folders below base only this user's ownership passes; for base and above, root's passes
    // too.
    if (info.st_uid != me && (ours || info.st_uid != 0))
        return "it belongs to another user";
    const bool othersWrite = (info.st_mode & S_IWOTH) != 0 ||
                             ((info.st_mode & S_IWGRP) != 0 && !isOwnPrivateGroup(info.st_gid));
    // The sticky bit excuses writable folders only at base and above, never below it.
    if (othersWrite && (ours || (info.st_mode & S_ISVTX) == 0))
        return "other users may write it";
    return std::string();
}

} // namespace

Status checkPrivateFolder(const std::string& base, const std::string& relative) {
    if (base.empty() || base[0] != '/')
        return Status::failure("no folder", ENOENT);
    std::string path = base;
    const std::vector<std::string> below = components(relative);
    for (const std::string& part : below)
        path += (path.back() == '/' ? "" : "/") + part;
    char resolved[PATH_MAX];
    // realpath follows links, so the walk below checks the folders they lead to, not the links
    // themselves.
    if (!::realpath(path.c_str(), resolved))
        return Status::fromErrno(path);
    const std::vector<std::string> parts = components(resolved);
    std::string folder = "/";
    for (size_t i = 0; i <= parts.size(); ++i) {
        if (i > 0)
            folder += (i > 1 ? "/" : "") + parts[i - 1];
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0)
            return Status::fromErrno(folder);
        if (!S_ISDIR(info.st_mode))
            return Status::failure(folder + ": no folder", ENOTDIR);
        // The last ones stand for the folders below `base`.
        const bool ours = i > 0 && i + below.size() > parts.size();
        if (std::string why = unsafeBecause(info, ours); !why.empty())
            return Status::failure(folder + ": " + why, EPERM);
    }
    return Status::success();
}

Status makePrivateFolders(const std::string& base, const std::string& relative, unsigned mode) {
    if (base.empty() || base[0] != '/')
        return Status::failure("no folder", ENOENT);
    // EPERM stands for "not safe" here; a folder that cannot be made says so
    // otherwise.
    if (Status made = makeFolders(base, mode); !made.ok())
        return Status::failure(base + ": " + made.message(),
                               made.errorNumber() == EPERM ? EACCES : made.errorNumber());
    std::string level;
    // An empty level checks base itself before anything is made under it.
    if (Status safe = checkPrivateFolder(base, level); !safe.ok())
        return safe;
    for (const std::string& part : components(relative)) {
        level += (level.empty() ? "" : "/") + part;
        const std::string path = base + (base.back() == '/' ? "" : "/") + level;
        // EEXIST is accepted: an existing folder is kept, but it is checked on the next line like
        // a new one.
        if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            return Status::fromErrno(path, errno == EPERM ? EACCES : errno);
        if (Status safe = checkPrivateFolder(base, level); !safe.ok())
            return safe;
    }
    return Status::success();
}

} // namespace sys

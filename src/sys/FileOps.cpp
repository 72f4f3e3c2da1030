#include "sys/FileOps.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sys {

namespace {

void setError(std::string* errorText, const std::string& text) {
    if (errorText) {
        *errorText = text;
    }
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

bool pathExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

bool copyTree(const std::string& from, const std::string& to, std::string* errorText) {
    setError(errorText, "");
    if (from.empty() || to.empty()) {
        setError(errorText, "empty path");
        return false;
    }
    if (pathExists(to)) {
        setError(errorText, std::strerror(EEXIST));
        return false;
    }
    std::error_code error;
    fs::file_status status = fs::symlink_status(from, error);
    if (error) {
        setError(errorText, error.message());
        return false;
    }
    if (fs::is_directory(status)) {
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    } else if (fs::is_symlink(status)) {
        fs::copy_symlink(from, to, error);
    } else {
        fs::copy_file(from, to, error);
    }
    if (error) {
        setError(errorText, error.message());
        std::error_code ignored;
        fs::remove_all(to, ignored);
        return false;
    }
    return true;
}

bool removeTree(const std::string& path, std::string* errorText) {
    setError(errorText, "");
    if (path.empty()) {
        setError(errorText, "empty path");
        return false;
    }
    std::error_code error;
    fs::remove_all(path, error);
    if (error) {
        setError(errorText, error.message());
        return false;
    }
    return true;
}

bool readWholeFile(const std::string& path, std::string& contents) {
    contents.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    char buffer[16384];
    bool ok = true;
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        if (count == 0) {
            break;
        }
        contents.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    if (!ok) {
        contents.clear();
    }
    return ok;
}

bool writeFileAtomically(const std::string& path, const std::string& contents, unsigned mode,
                         std::string* errorText) {
    setError(errorText, "");
    if (path.empty()) {
        setError(errorText, "empty path");
        return false;
    }
    std::string pattern = path + ".XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        setError(errorText, std::strerror(errno));
        return false;
    }
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 &&
              writeAll(fd, contents.data(), contents.size()) && ::fsync(fd) == 0;
    int savedErrno = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && ::rename(pattern.c_str(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(pattern.c_str());
        setError(errorText, std::strerror(savedErrno));
    }
    return ok;
}

bool readRegularFileNoFollow(const std::string& path, std::string& contents, uint64_t maxBytes,
                             std::string* errorText) {
    contents.clear();
    setError(errorText, "");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        setError(errorText, std::strerror(errno));
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        setError(errorText, "not a regular file");
        return false;
    }
    if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        ::close(fd);
        setError(errorText, "file too large");
        return false;
    }
    char buffer[16384];
    bool ok = true;
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            setError(errorText, std::strerror(errno));
            ok = false;
            break;
        }
        if (count == 0)
            break;
        // The file may grow while it is read; the limit still holds.
        if (contents.size() + static_cast<size_t>(count) > maxBytes) {
            setError(errorText, "file too large");
            ok = false;
            break;
        }
        contents.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    if (!ok)
        contents.clear();
    return ok;
}

bool regularFileSizeNoFollow(const std::string& path, uint64_t& size) {
    struct stat info {};
    if (path.empty() || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    size = static_cast<uint64_t>(info.st_size);
    return true;
}

} // namespace sys

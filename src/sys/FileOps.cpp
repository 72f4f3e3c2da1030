#include "sys/FileOps.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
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
        if (written == 0) {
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

namespace {

// A name for a temporary file: hidden, beside the target, unique per process
// and call (the random part keeps two processes sharing a pid namespace apart).
std::string temporaryName(const std::string& path, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    std::string folder;
    std::string name = path;
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        folder = path.substr(0, slash + 1);
        name = path.substr(slash + 1);
    }
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), ".%ld.%u.%u.tmp", static_cast<long>(::getpid()),
                  counter.fetch_add(1), attempt ^ static_cast<unsigned>(std::random_device{}()));
    return folder + "." + name + suffix;
}

int openNewFile(const std::string& path, unsigned mode) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  static_cast<mode_t>(mode));
}

} // namespace

bool writeFileAtomically(const std::string& path, const std::string& contents, unsigned mode,
                         std::string* errorText) {
    return writeFileAtomically(path, contents.data(), contents.size(), mode, errorText);
}

bool writeFileAtomically(const std::string& path, const void* bytes, size_t size, unsigned mode,
                         std::string* errorText) {
    setError(errorText, "");
    if (path.empty()) {
        setError(errorText, "empty path");
        return false;
    }
    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = temporaryName(path, attempt);
        fd = openNewFile(temporary, mode);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        setError(errorText, std::strerror(errno));
        return false;
    }
    bool ok = writeAll(fd, static_cast<const char*>(bytes), size) && ::fsync(fd) == 0;
    int savedErrno = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        setError(errorText, std::strerror(savedErrno));
    }
    return ok;
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool createNewFile(const std::string& path, const std::string& contents, unsigned mode) {
    if (path.empty()) {
        return false;
    }
    int fd = openNewFile(path, mode);
    if (fd < 0) {
        return false;
    }
    bool ok = writeAll(fd, contents.data(), contents.size());
    if (::close(fd) != 0) {
        ok = false;
    }
    if (!ok) {
        ::unlink(path.c_str());
    }
    return ok;
}

bool removeFile(const std::string& path) {
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

} // namespace sys

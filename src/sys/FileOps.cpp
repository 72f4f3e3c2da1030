/*
 * Filesystem helpers on POSIX calls and std::filesystem: reading regular files with type and size
 * checks, atomic writes through a temporary beside the target renamed over it, exclusive creation
 * of files and folders, staging folders, swapping a folder into place, and removal of leftovers.
 * Temporaries and staging folders are held by a WorkClaim from the moment they exist, and the
 * clean-up functions delete an entry only once WorkClaim::ofAbandoned has succeeded on it. Most
 * functions answer with a Status or Result that carries an errno value; the yes-or-no lookups
 * answer with a plain value.
 */
#include "sys/FileOps.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "sys/ScopedFD.h"
#include "sys/SystemRandom.h"

namespace fs = std::filesystem;

namespace sys {

namespace {

// A failure whose message is the system's own text for the error.
Status systemFailure(int errorNumber) {
    return Status::failure(std::strerror(errorNumber), errorNumber);
}

void setError(std::string* errorText, const std::string& text) {
    if (errorText) {
        *errorText = text;
    }
}

// The modification time becomes one count: 2 s and 5 ns give 2000000005. Together with device,
// inode and size it shows whether a file changed between two looks.
FileIdentity identityOf(const struct stat& info) {
    FileIdentity identity;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.inode = static_cast<uint64_t>(info.st_ino);
    identity.size = static_cast<int64_t>(info.st_size);
    identity.modifiedNanoseconds =
        static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return identity;
}

// write may take fewer bytes than asked for, hence the loop. EINTR retries, and a write of zero
// bytes ends in failure so the loop cannot spin; only after a real error is errno meaningful to
// the caller.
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

// lstat does not follow a link, so a dangling link counts as existing; an empty path never does.
bool pathExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

Status copyTree(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty())
        return Status::failure("empty path", ENOENT);
    // An existing destination, a dangling link among them, is refused rather than merged into.
    if (pathExists(to))
        return Status::failure(std::strerror(EEXIST), EEXIST);
    std::error_code error;
    fs::file_status status = fs::symlink_status(from, error);
    // symlink_status looks at `from` itself, so a link there is copied as a link rather than as
    // what it points to.
    if (error)
        return Status::failure(error.message(), error.value());
    if (fs::is_directory(status)) {
        // copy_symlinks keeps the links inside the tree as links.
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    } else if (fs::is_symlink(status)) {
        fs::copy_symlink(from, to, error);
    } else {
        fs::copy_file(from, to, error);
    }
    // `to` did not exist before this call, so removing it drops only the partial copy made here.
    if (error) {
        std::error_code ignored;
        fs::remove_all(to, ignored);
        return Status::failure(error.message(), error.value());
    }
    return Status::success();
}

Status removeTree(const std::string& path) {
    if (path.empty())
        return Status::failure("empty path", ENOENT);
    std::error_code error;
    // remove_all on a missing path removes nothing and reports no error.
    fs::remove_all(path, error);
    if (error)
        return Status::failure(error.message(), error.value());
    return Status::success();
}

// readRegularFile's outcomes become errno values: Missing ENOENT, PermissionDenied EACCES,
// NotRegularFile EINVAL, and TooLarge or Failed EIO. Its default size limit applies.
Result<std::string> readWholeFile(const std::string& path) {
    std::string contents;
    switch (readRegularFile(path, contents)) {
    case FileReadStatus::Read:
        return contents;
    case FileReadStatus::Missing:
        return systemFailure(ENOENT);
    case FileReadStatus::PermissionDenied:
        return systemFailure(EACCES);
    case FileReadStatus::NotRegularFile:
        return Status::failure("not a regular file", EINVAL);
    default:
        return systemFailure(EIO);
    }
}

Result<FileIdentity> fileIdentity(const std::string& path) {
    struct stat info {};
    if (path.empty())
        return systemFailure(ENOENT);
    // stat follows links, so the identity is that of the file a link leads to.
    if (::stat(path.c_str(), &info) != 0)
        return systemFailure(errno);
    return identityOf(info);
}

FileReadStatus readRegularFile(const std::string& path, std::string& contents, uint64_t maxSize,
                               FileIdentity* identity, LinkPolicy links) {
    contents.clear();
    // O_NONBLOCK keeps the open from hanging on a FIFO; O_NOCTTY keeps a terminal device from
    // becoming the controlling terminal.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == LinkPolicy::DoNotFollow) {
        flags |= O_NOFOLLOW;
    }
    ScopedFD fd(::open(path.c_str(), flags));
    if (!fd.isValid()) {
        switch (errno) {
        case ELOOP: // a symbolic link where links are not followed
            return FileReadStatus::NotRegularFile;
        case ENOENT:
        case ENOTDIR:
            return FileReadStatus::Missing;
        case EACCES:
        case EPERM:
            return FileReadStatus::PermissionDenied;
        case ENXIO: // a FIFO without a writer, or a socket
            return FileReadStatus::NotRegularFile;
        default:
            return FileReadStatus::Failed;
        }
    }
    // The checks use fstat on the open descriptor, so they judge the file actually opened,
    // whatever the path names afterwards.
    struct stat info {};
    FileReadStatus status = FileReadStatus::Read;
    if (::fstat(fd.get(), &info) != 0) {
        status = FileReadStatus::Failed;
    } else if (!S_ISREG(info.st_mode)) {
        status = FileReadStatus::NotRegularFile;
    } else if (static_cast<uint64_t>(info.st_size) > maxSize) {
        status = FileReadStatus::TooLarge;
    }
    char buffer[16384];
    while (status == FileReadStatus::Read) {
        ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno != EINTR) {
                status = FileReadStatus::Failed;
            }
            // EINTR retries the read; any other error sets Failed, and the loop ends at its next
            // test.
            continue;
        }
        if (count == 0) {
            break;
        }
        contents.append(buffer, static_cast<size_t>(count));
        if (contents.size() > maxSize) {
            status = FileReadStatus::TooLarge;
        }
    }
    fd.reset();
    // contents is handed back only on Read, and identity is set only then, from the fstat taken
    // before the reading.
    if (status != FileReadStatus::Read) {
        contents.clear();
    } else if (identity) {
        *identity = identityOf(info);
    }
    return status;
}

// Moves a file aside without overwriting anything: first to path.damaged, then path.damaged-2 and
// so on up to -1000. Returns the new name, or "" when the path is empty, every name is taken, or
// the move fails otherwise.
std::string keepDamagedFileAside(const std::string& path) {
    if (path.empty()) {
        return std::string();
    }
    const std::string base = path + ".damaged";
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        std::string target = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        // RENAME_NOREPLACE fails with EEXIST instead of overwriting, so a taken name moves on to
        // the next suffix.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            return target;
        }
        if (errno == EEXIST) {
            continue;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            return std::string();
        }
        // A file system without RENAME_NOREPLACE: a hard link never replaces.
        if (::link(path.c_str(), target.c_str()) == 0) {
            ::unlink(path.c_str());
            return target;
        }
        if (errno != EEXIST) {
            return std::string();
        }
    }
    return std::string();
}

namespace {

// A name for a temporary file: hidden, beside the target, unique per process
// and call. Creation is exclusive, so a clash only costs another try; the
// per-process salt keeps processes with one pid in different pid namespaces
// from trying the same names in step.
std::string temporaryName(const std::string& path) {
    // Atomic, so threads calling at once still get different counter values.
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = [] {
        unsigned value = 0;
        fillWithSystemRandom(&value, sizeof value).ignore(); // 0 will do, with the pid
        return value;
    }();
    std::string folder;
    std::string name = path;
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        folder = path.substr(0, slash + 1);
        name = path.substr(slash + 1);
    }
    char suffix[64];
    // Path "/d/f" in process 42 with counter 3 and salt 7 gives "/d/.f.42.3.7.tmp".
    std::snprintf(suffix, sizeof(suffix), ".%ld.%u.%u.tmp", static_cast<long>(::getpid()),
                  counter.fetch_add(1), salt);
    return folder + "." + name + suffix;
}

// With O_CREAT, O_EXCL fails with EEXIST on any name already present, a dangling link among them.
int openNewFile(const std::string& path, unsigned mode) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  static_cast<mode_t>(mode));
}

// A new temporary file for `path`, claimed from the start: a reaper that
// came between its creation and the claim makes us try another name.
Result<WorkClaim> newClaimedTemporary(const std::string& path, unsigned mode,
                                      std::string& temporary) {
    // Up to 16 names are tried: a taken name (EEXIST) or a claim refused with EAGAIN goes on to
    // the next, any other failure ends at once, and running out reports EEXIST.
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        temporary = temporaryName(path);
        int fd = openNewFile(temporary, mode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return systemFailure(errno);
        }
        Result<WorkClaim> claim = WorkClaim::onNew(fd);
        if (claim.ok() || claim.status().errorNumber() != EAGAIN)
            return claim;
    }
    return systemFailure(EEXIST);
}

// The atomic write itself; `step` tells which step failed (None on success).
// The new file's claim is handed back in `kept` when it is given.
Status writeAtomically(const std::string& path, const void* bytes, size_t size, unsigned mode,
                       AtomicWriteFailure& step, WorkClaim* kept = nullptr) {
    // step says how far the write got, for writeFileAtomicallyReporting; it stays Create until a
    // claimed temporary exists.
    step = AtomicWriteFailure::Create;
    if (path.empty())
        return Status::failure("empty path", ENOENT);
    std::string temporary;
    Result<WorkClaim> claim = newClaimedTemporary(path, mode, temporary);
    if (!claim.ok())
        return claim.status();
    step = AtomicWriteFailure::Write;
    const int fd = claim->descriptor();
    // fsync before the rename, so that after a crash the name never leads to a file whose bytes
    // were not yet on disk.
    bool ok = writeAll(fd, static_cast<const char*>(bytes), size) && ::fsync(fd) == 0;
    // errno is saved at once, since later calls may change it; when ok is false it holds the write
    // or fsync error.
    int savedErrno = errno;
    // rename replaces the target in one step: a reader sees either the old file or the new one,
    // never a half-written one. The temporary sits in the target's folder, so the rename stays
    // within one file system.
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    // On failure the target is left as it was and only the temporary is removed.
    if (!ok) {
        ::unlink(temporary.c_str());
        return systemFailure(savedErrno);
    }
    step = AtomicWriteFailure::None;
    // The claim is handed over only after success; otherwise it ends with this function.
    if (kept)
        *kept = std::move(*claim);
    return Status::success();
}

} // namespace

Status writeFileAtomically(const std::string& path, const std::string& contents, unsigned mode) {
    return writeFileAtomically(path, contents.data(), contents.size(), mode);
}

Status writeFileAtomically(const std::string& path, const void* bytes, size_t size, unsigned mode) {
    AtomicWriteFailure step = AtomicWriteFailure::None;
    return writeAtomically(path, bytes, size, mode, step);
}

Result<WorkClaim> writeFileAtomicallyClaimed(const std::string& path, const void* bytes,
                                             size_t size, unsigned mode) {
    AtomicWriteFailure step = AtomicWriteFailure::None;
    WorkClaim claim;
    if (Status written = writeAtomically(path, bytes, size, mode, step, &claim); !written.ok())
        return written;
    return claim;
}

AtomicWriteFailure writeFileAtomicallyReporting(const std::string& path, const void* bytes,
                                                size_t size, unsigned mode) {
    AtomicWriteFailure step = AtomicWriteFailure::None;
    // The Status is dropped and only the step is returned, None on success.
    writeAtomically(path, bytes, size, mode, step).ignore();
    return step;
}

Result<std::string> makeUniqueFolder(const std::string& prefix) {
    // The 62 letters exclude the terminating NUL that sizeof counts, hence the minus one below.
    // Byte 200 maps to 200 % 62 = 14, the letter 'o'.
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[12];
        if (!fillWithSystemRandom(random, sizeof random).ok())
            return Status::fromErrno("random name");
        std::string path = prefix;
        for (unsigned char byte : random)
            path += kLetters[byte % (sizeof kLetters - 1)];
        // mkdir fails with EEXIST on a taken name, so a folder returned here was made by this
        // call. Mode 0777 is narrowed by the umask.
        if (::mkdir(path.c_str(), 0777) == 0)
            return path;
        if (errno != EEXIST)
            return Status::fromErrno(path);
    }
    // After 100 taken names the result is EEXIST.
    return Status::fromErrno(prefix, EEXIST);
}

Result<StagingFolder> makeStagingFolder(const std::string& prefix) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The name becomes prefix, pid digits, "-", then 12 random characters, the shape
        // isStagingName recognises.
        Result<std::string> made = makeUniqueFolder(prefix + std::to_string(::getpid()) + "-");
        if (!made.ok())
            return made.status();
        // The descriptor the claim is taken on; O_NOFOLLOW refuses a link put at the new name.
        int fd = ::open(made->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // Removed by a reaper before we opened it: another name.
            if (errno == ENOENT)
                continue;
            Status failed = Status::fromErrno(*made);
            ::rmdir(made->c_str());
            return failed;
        }
        Result<WorkClaim> claim = WorkClaim::onNew(fd);
        if (claim.ok())
            return StagingFolder{std::move(*made), std::move(*claim)};
        // A claim refused with EAGAIN leads to another folder; any other refusal is returned.
        if (claim.status().errorNumber() != EAGAIN)
            return claim.status();
    }
    return Status::fromErrno(prefix, EAGAIN);
}

namespace {

// Whether `name` is one makeStagingFolder gives for the prefix's last part
// `start`: the pid's digits, "-", then the random part.
bool isStagingName(const std::string& name, const std::string& start) {
    // With start "stage-", "stage-1234-abc" passes, with four digits before the dash. "stage--x"
    // fails because the dash comes right after start, and more than nine digits fail too.
    if (name.size() <= start.size() || name.compare(0, start.size(), start) != 0)
        return false;
    const size_t dash = name.find('-', start.size());
    // find_first_not_of equal to dash means every character between start and the dash is a digit.
    return dash != std::string::npos && dash != start.size() && dash - start.size() <= 9 &&
           name.find_first_not_of("0123456789", start.size()) == dash;
}

// Lists the folder open at `listingFd`, which it takes over.
Result<std::vector<std::string>> listFolder(ScopedFD listingFd) {
    // fdopendir takes the descriptor only when it succeeds; on failure the ScopedFD still closes
    // it.
    DIR* listing = ::fdopendir(listingFd.get());
    if (!listing)
        return Status::fromErrno("cannot list the folder");
    // The listing owns the descriptor now; closedir closes it.
    (void)listingFd.release();
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    while (dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
        errno = 0;
    }
    const int readError = errno;
    ::closedir(listing);
    if (readError != 0)
        return Status::fromErrno("cannot list the folder", readError);
    return names;
}

} // namespace

Result<std::vector<std::string>> namesInFolder(const std::string& folder) {
    ScopedFD fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isValid())
        return Status::fromErrno("cannot open the folder " + folder);
    return listFolder(std::move(fd));
}

Result<std::vector<std::string>> namesInFolder(int folderFd) {
    // Opening "." gives a descriptor of its own, so the listing's position and its closedir leave
    // the caller's folderFd untouched.
    ScopedFD fd(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.isValid())
        return Status::fromErrno("cannot open the folder");
    return listFolder(std::move(fd));
}

// "/var/tmp/stage-" splits into folder "/var/tmp" and start "stage-"; "/stage-" gives folder "/".
// A prefix without a slash removes nothing and returns 0.
size_t removeAbandonedStagingFolders(const std::string& prefix) {
    const size_t slash = prefix.rfind('/');
    if (slash == std::string::npos)
        return 0;
    const std::string folder = slash == 0 ? "/" : prefix.substr(0, slash);
    const std::string start = prefix.substr(slash + 1);
    ScopedFD folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd.isValid())
        return 0;
    size_t removed = 0;
    // A folder that cannot be listed counts as empty.
    for (const std::string& name : namesInFolder(folderFd.get()).valueOr({})) {
        if (!isStagingName(name, start))
            continue;
        // Held while the folder goes: an install that starts meanwhile
        // cannot take it for its own.
        Result<WorkClaim> abandoned = WorkClaim::ofAbandoned(folderFd.get(), name);
        struct stat info {};
        // Only claimed directories are removed, and only trees that removeTree removed fully are
        // counted.
        if (abandoned.ok() && ::fstat(abandoned->descriptor(), &info) == 0 && S_ISDIR(info.st_mode))
            removed += removeTree(folder + "/" + name).ok() ? 1 : 0;
    }
    return removed;
}

Status replaceWithFolder(const std::string& replacement, const std::string& target) {
    if (replacement.empty() || target.empty())
        return Status::failure("empty path", ENOENT);
    if (!pathExists(target)) {
        if (::rename(replacement.c_str(), target.c_str()) != 0)
            return Status::fromErrno(target);
        return Status::success();
    }
    // RENAME_EXCHANGE swaps the two names in one step, so at no moment is there nothing at the
    // target.
    if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) ==
        0) {
        removeTree(replacement).ignore(); // now holds what was at the target
        return Status::success();
    }
    // EINVAL or ENOSYS means this file system or kernel has no exchange; any other error is final.
    if (errno != EINVAL && errno != ENOSYS)
        return Status::fromErrno(target);
    // No exchange on this file system: move the old one aside first, claimed
    // while it is there, so that no reaper takes it before it may go.
    int targetFd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (targetFd < 0)
        return Status::fromErrno(target);
    Result<WorkClaim> keep = WorkClaim::onNew(targetFd);
    if (!keep.ok())
        return keep.status();
    Result<std::string> aside =
        makeUniqueFolder(target + ".old-" + std::to_string(::getpid()) + "-");
    if (!aside.ok())
        return aside.status();
    // makeUniqueFolder only reserved a free name; that empty folder is removed and the old target
    // takes its name.
    if (::rmdir(aside->c_str()) != 0 || ::rename(target.c_str(), aside->c_str()) != 0)
        return Status::fromErrno(target);
    // When the replacement cannot move in, the old target is renamed back.
    if (::rename(replacement.c_str(), target.c_str()) != 0) {
        Status failed = Status::fromErrno(target);
        ::rename(aside->c_str(), target.c_str());
        return failed;
    }
    // The old target is removed only once the new one is in place.
    removeTree(*aside).ignore();
    return Status::success();
}

bool isDirectory(const std::string& path) {
    return fileKind(path, true) == FileKind::Directory;
}

// Parents are made first: for "a/b/c" with none existing, "a", then "a/b", then "a/b/c".
Status makeFolders(const std::string& path, unsigned mode) {
    if (path.empty())
        return systemFailure(ENOENT);
    // One look per level: Missing and Unknown go on to mkdir, whose error
    // then tells what is wrong.
    switch (fileKind(path, true)) {
    case FileKind::Directory:
        return Status::success();
    case FileKind::RegularFile:
    case FileKind::Other:
        return systemFailure(ENOTDIR);
    default:
        break;
    }
    size_t slash = path.find_last_of('/');
    // slash > 0 stops the recursion at "/" for an absolute path, and at the path itself when it
    // has no slash.
    if (slash != std::string::npos && slash > 0) {
        Status above = makeFolders(path.substr(0, slash), mode);
        if (!above.ok())
            return above;
    }
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0)
        return Status::success();
    int error = errno;
    // Someone else may have made it meanwhile.
    if (error == EEXIST && isDirectory(path))
        return Status::success();
    // EEXIST where something other than a folder stands is reported as ENOTDIR.
    return systemFailure(error == EEXIST ? ENOTDIR : error);
}

// followLinks chooses stat or lstat; only lstat can yield Link. errorText is cleared first and set
// only for Unknown.
FileKind fileKind(const std::string& path, bool followLinks, std::string* errorText) {
    setError(errorText, "");
    if (path.empty()) {
        return FileKind::Missing;
    }
    struct stat info {};
    int result = followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (result != 0) {
        // ENOTDIR means some part of the path is not a folder, so nothing can be there: Missing.
        if (errno == ENOENT || errno == ENOTDIR) {
            return FileKind::Missing;
        }
        setError(errorText, std::strerror(errno));
        return FileKind::Unknown;
    }
    if (S_ISDIR(info.st_mode)) {
        return FileKind::Directory;
    }
    if (S_ISREG(info.st_mode)) {
        return FileKind::RegularFile;
    }
    return S_ISLNK(info.st_mode) ? FileKind::Link : FileKind::Other;
}

bool isRegularFile(const std::string& path) {
    return fileKind(path, true) == FileKind::RegularFile;
}

// Links are followed, so a dangling link counts as missing.
bool existsFollowingLinks(const std::string& path) {
    FileKind kind = fileKind(path, true);
    return kind != FileKind::Missing && kind != FileKind::Unknown;
}

// Other covers FIFOs, sockets and devices.
bool existsAsNonDirectory(const std::string& path) {
    FileKind kind = fileKind(path, true);
    return kind == FileKind::RegularFile || kind == FileKind::Other;
}

Status createNewFile(const std::string& path, const std::string& contents, unsigned mode) {
    if (path.empty())
        return systemFailure(ENOENT);
    ScopedFD fd(openNewFile(path, mode));
    if (!fd.isValid())
        return systemFailure(errno);
    int error = 0;
    // errno of 0 after a failed writeAll means a zero-byte write, reported as EIO.
    if (!writeAll(fd.get(), contents.data(), contents.size()))
        error = errno != 0 ? errno : EIO;
    // An error from close counts too, since a write can fail only there; the first error is kept.
    if (Status closed = fd.close(); !closed.ok() && error == 0)
        error = closed.errorNumber();
    if (error == 0)
        return Status::success();
    ::unlink(path.c_str());
    return systemFailure(error);
}

Status removeFile(const std::string& path) {
    if (path.empty())
        return systemFailure(ENOENT);
    if (::unlink(path.c_str()) == 0)
        return Status::success();
    return systemFailure(errno);
}

Status removeFolderContents(const std::string& path) {
    std::error_code error;
    std::vector<std::string> entries;
    // All names are gathered before any removal, so the folder is not changed while it is being
    // iterated.
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path().string());
    }
    if (error)
        return Status::failure(error.message(), error.value());
    // What cannot be removed stays: the caller asked for as much as can go.
    for (const std::string& entry : entries) {
        removeTree(entry).ignore();
    }
    return Status::success();
}

// lstat does not follow a link, so a link at the path gives EINVAL.
Result<uint64_t> regularFileSizeNoFollow(const std::string& path) {
    struct stat info {};
    if (path.empty())
        return systemFailure(ENOENT);
    if (::lstat(path.c_str(), &info) != 0)
        return systemFailure(errno);
    if (!S_ISREG(info.st_mode))
        return Status::failure("not a regular file", EINVAL);
    return static_cast<uint64_t>(info.st_size);
}

std::vector<std::string> regularFileNames(const std::string& folder) {
    std::vector<std::string> names;
    ScopedFD folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!folderFd.isValid())
        return names;
    for (std::string& name : namesInFolder(folderFd.get()).valueOr({})) {
        struct stat info {};
        // Asked of the folder itself, without following a link at the name.
        if (::fstatat(folderFd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode))
            names.push_back(std::move(name));
    }
    return names;
}

// Refuse adds O_EXCL, so an existing name fails; otherwise O_TRUNC empties an existing file.
OutputFile::OutputFile(const std::string& path, unsigned mode, Existing existing) {
    if (path.empty()) {
        m_openError = ENOENT;
        return;
    }
    // Non-blocking while opened, so that a FIFO put at the path cannot hold
    // the caller up.
    const int how = existing == Existing::Refuse ? O_EXCL : O_TRUNC;
    m_fd.reset(::open(path.c_str(),
                      O_WRONLY | O_CREAT | how | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                      static_cast<mode_t>(mode)));
    if (!m_fd.isValid()) {
        m_openError = errno;
        return;
    }
    // Only a regular file is written to; one that was there keeps the mode
    // it had unless it is changed here.
    struct stat info {};
    if (::fstat(m_fd.get(), &info) != 0)
        m_openError = errno;
    else if (!S_ISREG(info.st_mode))
        m_openError = EINVAL;
    else if (::fchmod(m_fd.get(), static_cast<mode_t>(mode)) != 0 ||
             ::fcntl(m_fd.get(), F_SETFL, 0) != 0)
        m_openError = errno;
    // After any error the descriptor is dropped and m_openError keeps the errno value.
    if (m_openError != 0)
        m_fd.reset();
}

OutputFile::~OutputFile() = default;

bool OutputFile::write(std::string_view bytes) {
    if (!m_fd.isValid())
        return false;
    // After a failed write the descriptor is closed, so every later write returns false.
    if (!writeAll(m_fd.get(), bytes.data(), bytes.size())) {
        m_fd.reset();
        return false;
    }
    return true;
}

namespace {

// Whether a name is one temporaryName() makes: ".NAME.PID.COUNTER.SALT.tmp".
bool isTemporaryName(const std::string& name) {
    // ".f.42.3.7.tmp" passes: "7", "3" and "42" are read from the end, and "f" stays in front.
    // ".f.tmp" is shorter than 10 and fails.
    constexpr std::string_view kSuffix = ".tmp";
    if (name.size() < 10 || name[0] != '.' || !name.ends_with(kSuffix))
        return false;
    std::string_view rest(name.data(), name.size() - kSuffix.size());
    // Three dot-separated numbers end the name: pid, counter, salt.
    size_t end = rest.size();
    for (int number = 0; number < 3; ++number) {
        const size_t dot = rest.rfind('.', end - 1);
        // dot == 0 means no name part is left before the numbers; dot + 1 >= end means an empty
        // number, as in "f..3".
        if (dot == std::string_view::npos || dot == 0 || dot + 1 >= end)
            return false;
        for (size_t i = dot + 1; i < end; ++i)
            if (rest[i] < '0' || rest[i] > '9')
                return false;
        end = dot;
    }
    return true;
}

} // namespace

size_t removeAbandonedFiles(const std::string& folder,
                            const std::function<bool(const std::string& name)>& isCandidate) {
    ScopedFD folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!folderFd.isValid())
        return 0;
    size_t removed = 0;
    // A name is unlinked only while its claim is held and fstat on the claimed descriptor shows a
    // regular file.
    for (const std::string& name : namesInFolder(folderFd.get()).valueOr({})) {
        if (!isCandidate(name))
            continue;
        // Held while the name goes.
        Result<WorkClaim> abandoned = WorkClaim::ofAbandoned(folderFd.get(), name);
        struct stat info {};
        if (abandoned.ok() && ::fstat(abandoned->descriptor(), &info) == 0 &&
            S_ISREG(info.st_mode) && ::unlinkat(folderFd.get(), name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

size_t removeAbandonedTemporaries(const std::string& folder) {
    size_t removed =
        removeAbandonedFiles(folder, [](const std::string& name) { return isTemporaryName(name); });
    // What only a planted name can be: a link, FIFO, socket or device.
    ScopedFD folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!folderFd.isValid())
        return removed;
    // unlinkat with flags 0 removes a link itself, never its target, and cannot remove a folder.
    for (const std::string& name : namesInFolder(folderFd.get()).valueOr({})) {
        struct stat info {};
        if (isTemporaryName(name) &&
            ::fstatat(folderFd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) &&
            ::unlinkat(folderFd.get(), name.c_str(), 0) == 0)
            ++removed;
    }
    // The count covers both passes.
    return removed;
}

} // namespace sys

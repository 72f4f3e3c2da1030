#include "sys/ZipArchive.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "sys/FileOps.h"
#include "sys/ScopedFD.h"
#include "sys/Text.h"

namespace sys {
namespace {

struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// The components of an entry name when it is plain: relative, no empty,
// "." or ".." component. One trailing "/" (a directory entry) is allowed.
// Such a name can neither leave the folder nor stand for the folder itself.
bool plainComponents(const char* name, std::vector<std::string>& parts) {
    parts.clear();
    if (name == nullptr || *name == '\0' || *name == '/')
        return false;
    std::string path(name);
    if (path.back() == '/')
        path.pop_back();
    parts = splitAt(path, '/');
    for (const std::string& part : parts) {
        if (part.empty() || part == "." || part == "..")
            return false;
    }
    return !parts.empty();
}

bool isPlainName(const char* name) {
    std::vector<std::string> parts;
    return plainComponents(name, parts);
}

// Whether a symbolic link entry NAME -> TARGET resolves, by its text alone,
// to a place strictly inside the folder: a relative target whose ".." never
// climbs above the folder, and that does not end at the folder itself.
bool linkStaysInside(const std::vector<std::string>& nameParts, const std::string& target) {
    if (target.empty() || target[0] == '/')
        return false;
    std::vector<std::string> resolved(nameParts.begin(), nameParts.end() - 1);
    for (const std::string& part : splitAt(target, '/')) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (resolved.empty())
                return false;
            resolved.pop_back();
        } else {
            resolved.push_back(part);
        }
    }
    return !resolved.empty();
}

void setError(std::string* errorText, const std::string& text) {
    if (errorText && errorText->empty())
        *errorText = text;
}

void setError(std::string* errorText, archive* a, const char* fallback) {
    const char* message = archive_error_string(a);
    setError(errorText, message ? message : fallback);
}

std::string joinComponents(const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& part : parts)
        path += (path.empty() ? "" : "/") + part;
    return path;
}

// Where a path inside the folder leads once every link on the way is
// followed, as the kernel would, without ever leaving the folder: false when
// the walk climbs above the folder, meets an absolute link, or loops. A
// component that does not exist ends the walk: what follows it cannot be a
// link, and is judged by its text (".." may not climb above the folder).
bool resolvesInside(int rootFd, std::vector<std::string> pending) {
    std::vector<std::string> resolved;
    int linksFollowed = 0;
    std::reverse(pending.begin(), pending.end()); // a stack: next component last
    bool missing = false;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (resolved.empty())
                return false;
            resolved.pop_back();
            continue;
        }
        resolved.push_back(part);
        if (missing)
            continue;
        std::string path = joinComponents(resolved);
        struct stat info {};
        if (::fstatat(rootFd, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                return false;
            missing = true;
            continue;
        }
        if (!S_ISLNK(info.st_mode))
            continue;
        if (++linksFollowed > 40)
            return false;
        char target[PATH_MAX];
        ssize_t length = ::readlinkat(rootFd, path.c_str(), target, sizeof target - 1);
        if (length <= 0 || target[0] == '/')
            return false;
        resolved.pop_back();
        std::vector<std::string> parts = splitAt(std::string_view(target, length), '/');
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            pending.push_back(std::move(*it));
    }
    return !resolved.empty();
}

// Every symbolic link in the extracted tree (whatever entry made it, hard
// links to links included) resolves inside the folder. The text of one link
// says nothing of the links it passes through, so each is followed on the
// disk. `prefix` is the folder's path relative to the root ("" at the top).
bool linksStayInside(int rootFd, const std::string& prefix, int depth, std::string* errorText) {
    if (depth > 256) {
        setError(errorText, "folders nested too deep");
        return false;
    }
    const ScopedFD fd(::openat(rootFd, prefix.empty() ? "." : prefix.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Result<std::vector<std::string>> names =
        fd.isValid() ? namesInFolder(fd.get()) : Status::fromErrno("openat");
    if (!names.ok()) {
        setError(errorText, "cannot read the extracted folder");
        return false;
    }
    std::vector<std::string> folders;
    bool ok = true;
    for (const std::string& name : *names) {
        std::string path = prefix.empty() ? name : prefix + "/" + name;
        struct stat info {};
        if (::fstatat(rootFd, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
        } else if (S_ISDIR(info.st_mode)) {
            folders.push_back(std::move(path));
        } else if (S_ISLNK(info.st_mode) && !resolvesInside(rootFd, splitAt(path, '/'))) {
            setError(errorText, "link resolves outside the folder: " + path);
            ok = false;
        }
    }
    for (const std::string& folder : folders)
        ok = ok && linksStayInside(rootFd, folder, depth + 1, errorText);
    return ok;
}

bool linksStayInside(const std::string& folder, std::string* errorText) {
    const ScopedFD rootFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd.isValid()) {
        setError(errorText, "cannot read the extracted folder");
        return false;
    }
    return linksStayInside(rootFd.get(), std::string(), 0, errorText);
}

// How much the archive may still unpack to.
class ExtractionBudget {
public:
    ExtractionBudget(const std::string& archivePath, const ZipExtractionLimits& limits)
        : m_limits(limits) {
        struct stat info {};
        uint64_t archiveSize =
            ::stat(archivePath.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
        uint64_t ratio = std::max<uint64_t>(limits.maxExpansionRatio, 1);
        m_ratioLimit = archiveSize > UINT64_MAX / ratio ? UINT64_MAX : archiveSize * ratio;
    }
    // Whether `total` unpacked bytes are within the limits.
    bool allows(uint64_t total, std::string* errorText) const {
        if (total > m_limits.maxExtractedBytes) {
            setError(errorText, "archive unpacks to more than the size limit");
            return false;
        }
        if (total > m_limits.ratioFloorBytes && total > m_ratioLimit) {
            setError(errorText, "archive expands beyond any sound ratio");
            return false;
        }
        return true;
    }
    // Counts bytes written; false once past the limits.
    bool spend(uint64_t bytes, std::string* errorText) {
        m_extracted += bytes;
        return allows(m_extracted, errorText);
    }
    uint64_t extracted() const { return m_extracted; }

private:
    ZipExtractionLimits m_limits;
    uint64_t m_ratioLimit = 0;
    uint64_t m_extracted = 0;
};

using Reader = std::unique_ptr<archive, ReaderDeleter>;
using Writer = std::unique_ptr<archive, WriterDeleter>;

// The archive opened for reading and a disk writer with the safe options.
bool openArchive(const std::string& archivePath, Reader& reader, Writer& writer,
                 std::string* errorText) {
    reader.reset(archive_read_new());
    writer.reset(archive_write_disk_new());
    if (!reader || !writer) {
        setError(errorText, "out of memory");
        return false;
    }
    archive_read_support_format_zip(reader.get());
    // Absolute names are refused before the folder is put in front of them
    // (which makes every output path absolute); the flags guard the rest.
    // Without ARCHIVE_EXTRACT_PERM only the permission bits are restored and
    // the umask applies.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_write_disk_set_standard_lookup(writer.get());
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
        setError(errorText, reader.get(), "cannot open archive");
        return false;
    }
    return true;
}

// Whether an entry may be written at all: a plain name, a plain hard-link
// target, and a file, folder or link whose text stays inside.
bool entryAcceptable(archive_entry* entry, std::string* errorText) {
    const char* name = archive_entry_pathname(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    const char* symlink = archive_entry_symlink(entry);
    mode_t type = archive_entry_filetype(entry);
    std::vector<std::string> parts;
    bool plain = plainComponents(name, parts);
    bool acceptable = plain && (hardlink == nullptr || isPlainName(hardlink)) &&
                      (type == AE_IFREG || type == AE_IFDIR ||
                       (type == AE_IFLNK && symlink != nullptr && linkStaysInside(parts, symlink)));
    if (!acceptable)
        setError(errorText, std::string("refused entry ") + (name ? name : "(unnamed)"));
    return acceptable;
}

// Writes one accepted entry below `base`, its content counted against the
// budget. Every status but OK is a failure: the disk writer reports a failed
// write(2) as a warning, and a full disk must not pass.
bool writeEntry(archive* reader, archive* writer, archive_entry* entry, const std::string& base,
                ExtractionBudget& budget, std::string* errorText) {
    // A declared size is checked before anything is written; the bytes
    // actually written are counted below, since a declared size may lie.
    la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (declared > 0 &&
        !budget.allows(budget.extracted() + static_cast<uint64_t>(declared), errorText))
        return false;
    const std::string name = archive_entry_pathname(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    archive_entry_copy_pathname(entry, (base + "/" + name).c_str());
    if (hardlink != nullptr)
        archive_entry_copy_hardlink(entry, (base + "/" + hardlink).c_str());

    if (archive_write_header(writer, entry) != ARCHIVE_OK) {
        setError(errorText, writer, "cannot write entry");
        return false;
    }
    bool ok = true;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(reader, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK) {
            setError(errorText, reader, "unreadable entry");
            ok = false;
            break;
        }
        if (!budget.spend(size, errorText)) {
            ok = false;
            break;
        }
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
            setError(errorText, writer, "cannot write entry");
            ok = false;
            break;
        }
    }
    if (archive_write_finish_entry(writer) != ARCHIVE_OK) {
        setError(errorText, writer, "cannot finish entry");
        ok = false;
    }
    return ok;
}

bool extractInto(const std::string& archivePath, const std::string& destination,
                 const ZipExtractionLimits& limits, std::string* errorText) {
    // The folder's canonical path: the symbolic-link check walks the whole
    // output path, so the part above the archive's own names must hold none.
    char resolved[PATH_MAX];
    if (realpath(destination.c_str(), resolved) == nullptr) {
        setError(errorText, "destination folder not found");
        return false;
    }
    const std::string base = std::string(resolved) == "/" ? std::string() : std::string(resolved);
    Reader reader;
    Writer writer;
    if (!openArchive(archivePath, reader, writer, errorText))
        return false;
    ExtractionBudget budget(archivePath, limits);
    bool ok = true;
    while (ok) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN) {
            setError(errorText, reader.get(), "unreadable archive");
            ok = false;
            break;
        }
        ok = entryAcceptable(entry, errorText) &&
             writeEntry(reader.get(), writer.get(), entry, base, budget, errorText);
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        ok = false;
    // Links are judged once every entry is in place: a later entry may make
    // an earlier link lead elsewhere.
    return ok && linksStayInside(std::string(resolved), errorText);
}

} // namespace

Status extractZipArchive(const std::string& archivePath, const std::string& destination,
                         const ZipExtractionLimits& limits) {
    std::string error;
    if (extractInto(archivePath, destination, limits, &error))
        return Status::success();
    return Status::failure(error.empty() ? "cannot extract the archive" : error);
}

} // namespace sys

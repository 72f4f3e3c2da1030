#include "sys/ZipArchive.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <vector>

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

} // namespace

bool extractZipArchive(const std::string& archivePath, const std::string& destination,
                       std::string* errorText, const ZipExtractionLimits& limits) {
    if (errorText)
        errorText->clear();
    // The folder's canonical path: the symbolic-link check walks the whole
    // output path, so the part above the archive's own names must hold none.
    char resolved[PATH_MAX];
    if (realpath(destination.c_str(), resolved) == nullptr) {
        setError(errorText, "destination folder not found");
        return false;
    }
    const std::string base = std::string(resolved) == "/" ? std::string() : std::string(resolved);

    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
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
        setError(errorText, archive_error_string(reader.get()) ? archive_error_string(reader.get())
                                                               : "cannot open archive");
        return false;
    }
    struct stat archiveInfo {};
    uint64_t archiveSize = ::stat(archivePath.c_str(), &archiveInfo) == 0
                               ? static_cast<uint64_t>(archiveInfo.st_size)
                               : 0;
    uint64_t ratioLimit = archiveSize > UINT64_MAX / std::max<uint64_t>(limits.maxExpansionRatio, 1)
                              ? UINT64_MAX
                              : archiveSize * limits.maxExpansionRatio;
    auto withinLimits = [&](uint64_t total) {
        if (total > limits.maxExtractedBytes) {
            setError(errorText, "archive unpacks to more than the size limit");
            return false;
        }
        if (total > limits.ratioFloorBytes && total > ratioLimit) {
            setError(errorText, "archive expands beyond any sound ratio");
            return false;
        }
        return true;
    };

    bool ok = true;
    uint64_t extracted = 0;
    std::vector<std::string> parts;
    while (ok) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN) {
            const char* message = archive_error_string(reader.get());
            setError(errorText, message ? message : "unreadable archive");
            ok = false;
            break;
        }
        const char* name = archive_entry_pathname(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        const char* symlink = archive_entry_symlink(entry);
        mode_t type = archive_entry_filetype(entry);
        bool plain = plainComponents(name, parts);
        bool acceptable =
            plain && (hardlink == nullptr || isPlainName(hardlink)) &&
            (type == AE_IFREG || type == AE_IFDIR ||
             (type == AE_IFLNK && symlink != nullptr && linkStaysInside(parts, symlink)));
        if (!acceptable) {
            setError(errorText, std::string("refused entry ") + (name ? name : "(unnamed)"));
            ok = false;
            continue;
        }
        // A declared size is checked before anything is written; the bytes
        // actually written are counted below, since a declared size may lie.
        la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        if (declared > 0 && !withinLimits(extracted + static_cast<uint64_t>(declared))) {
            ok = false;
            continue;
        }
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        archive_entry_copy_pathname(entry, (base + "/" + name).c_str());
        if (hardlink != nullptr)
            archive_entry_copy_hardlink(entry, (base + "/" + hardlink).c_str());

        // The disk writer reports a failed write(2) as a warning: every
        // status but OK is a failure here, or a full disk would pass.
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            const char* message = archive_error_string(writer.get());
            setError(errorText, message ? message : "cannot write entry");
            ok = false;
            continue;
        }
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            int r = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (r == ARCHIVE_EOF)
                break;
            if (r != ARCHIVE_OK) {
                const char* message = archive_error_string(reader.get());
                setError(errorText, message ? message : "unreadable entry");
                ok = false;
                break;
            }
            extracted += size;
            if (!withinLimits(extracted)) {
                ok = false;
                break;
            }
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
                const char* message = archive_error_string(writer.get());
                setError(errorText, message ? message : "cannot write entry");
                ok = false;
                break;
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            const char* message = archive_error_string(writer.get());
            setError(errorText, message ? message : "cannot finish entry");
            ok = false;
        }
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        ok = false;
    return ok;
}

} // namespace sys

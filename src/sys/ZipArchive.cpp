#include "sys/ZipArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <climits>
#include <cstdlib>
#include <memory>

namespace sys {
namespace {

struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// A name that stays below the folder it is extracted into: relative, and no
// component is "..".
bool isContainedName(const char* name) {
    if (name == nullptr || *name == '\0' || *name == '/')
        return false;
    std::string path(name);
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    return true;
}

void setError(std::string* errorText, const std::string& text) {
    if (errorText && errorText->empty())
        *errorText = text;
}

} // namespace

bool extractZipArchive(const std::string& archivePath, const std::string& destination,
                       std::string* errorText) {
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
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_write_disk_set_standard_lookup(writer.get());
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
        setError(errorText, archive_error_string(reader.get()) ? archive_error_string(reader.get())
                                                               : "cannot open archive");
        return false;
    }

    bool ok = true;
    for (;;) {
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
        const char* link = archive_entry_hardlink(entry);
        if (!isContainedName(name) || (link != nullptr && !isContainedName(link))) {
            setError(errorText, std::string("refused entry ") + (name ? name : "(unnamed)"));
            ok = false;
            continue;
        }
        archive_entry_copy_pathname(entry, (base + "/" + name).c_str());
        if (link != nullptr)
            archive_entry_copy_hardlink(entry, (base + "/" + link).c_str());

        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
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
            if (r < ARCHIVE_WARN) {
                const char* message = archive_error_string(reader.get());
                setError(errorText, message ? message : "unreadable entry");
                ok = false;
                break;
            }
            if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
                const char* message = archive_error_string(writer.get());
                setError(errorText, message ? message : "cannot write entry");
                ok = false;
                break;
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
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

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/ScopedFD.h"
#include "sys/Status.h"
#include "sys/WorkClaim.h"

namespace sys {

// File-system helpers that never throw; on failure they return false and,
// when errorText is given, put the system's message there.

// Whether anything (file, folder, link, even a dangling one) is at the path.
bool pathExists(const std::string& path);

// Whether the path names a folder, following links; false for "".
bool isDirectory(const std::string& path);

// What is at a path.
enum class FileKind { Missing, Directory, RegularFile, Link, Other, Unknown };

// What is at the path. With `followLinks` a link counts as what it leads to
// (a dangling one as Missing); without, as Link. Missing also when a folder
// above is a file; Unknown for any other failure (no permission to look, ...),
// with the system's message in `errorText`.
FileKind fileKind(const std::string& path, bool followLinks, std::string* errorText = nullptr);

// Whether the path names a regular file, following links; false for "".
bool isRegularFile(const std::string& path);

// Whether something is at the path once links are followed: unlike
// pathExists, a dangling link does not count. False for "".
bool existsFollowingLinks(const std::string& path);

// Whether the path names something other than a folder (a regular file, but
// also a FIFO, socket or device), following links; false for "" and for a
// dangling link.
bool existsAsNonDirectory(const std::string& path);

// Creates a new file (never an existing one, never through a link) with the
// contents and the mode (the process's umask applies). Fails (EEXIST when the
// file exists) when it cannot be made or fully written, in which case nothing
// is left behind.
Status createNewFile(const std::string& path, const std::string& contents, unsigned mode = 0600);

// Makes the folder and any missing folders above it, each with `mode` as its
// creation mode (the umask applies). Succeeds when a folder, or a link to one,
// is at the path afterwards; fails with the system's message when something
// else is in the way ("Not a directory", ENOTDIR) or a folder cannot be made.
Status makeFolders(const std::string& path, unsigned mode = 0777);

// Removes one file or link (never a folder). Fails when nothing was removed:
// with ENOENT when nothing was there, else with the system's message.
Status removeFile(const std::string& path);

// Removes everything inside a folder (links removed, not followed), going on
// past what cannot be removed; fails when the folder cannot be listed.
Status removeFolderContents(const std::string& path);

// Copies a file or a whole folder tree (a bundle) to a destination that must
// not exist yet. Symbolic links are copied as links, never followed;
// permissions are kept. A partial copy is removed again on failure.
Status copyTree(const std::string& from, const std::string& to);

// Removes a file or a whole folder tree; links are removed, not followed.
// Nothing at the path counts as success.
Status removeTree(const std::string& path);

// Reads a whole regular file; fails when it cannot be opened or read (see
// readRegularFile, whose checks it shares).
Result<std::string> readWholeFile(const std::string& path);

// What readRegularFile found.
enum class FileReadStatus {
    Read,             // the whole file is in `contents`
    Missing,          // nothing at the path (or a component is missing)
    PermissionDenied, // the file is there but this user may not read it
    NotRegularFile,   // a folder, FIFO, socket or device is at the path
    TooLarge,         // larger than the limit given
    Failed,           // any other error while opening or reading
};

// What identifies one version of a file, to tell later whether the same file,
// unchanged, is still at a path.
struct FileIdentity {
    uint64_t device = 0;             // the file system's device number
    uint64_t inode = 0;              // the file's number on it
    int64_t size = -1;               // its size in bytes
    int64_t modifiedNanoseconds = 0; // its modification time
    // The same file, unchanged.
    bool operator==(const FileIdentity&) const = default;
};

// The identity of what is at the path, following links; fails when nothing is.
Result<FileIdentity> fileIdentity(const std::string& path);

// Whether a symbolic link at the last component of a path is followed.
enum class LinkPolicy { Follow, DoNotFollow };

// Reads a whole file that someone else may have replaced by anything: opening
// never blocks (a FIFO or device put in the file's place is refused, not
// waited on), only a regular file is read, and at most `maxSize` bytes. With
// DoNotFollow a link at the path counts as NotRegularFile. `contents` is
// empty unless the status is Read. When the status is Read and `identity` is
// given, it describes the very file read (taken from the open file, so a
// replacement made meanwhile cannot slip in).
FileReadStatus readRegularFile(const std::string& path, std::string& contents,
                               uint64_t maxSize = UINT64_MAX, FileIdentity* identity = nullptr,
                               LinkPolicy links = LinkPolicy::Follow);

// Moves a damaged file aside, beside itself, under a name no earlier damaged
// copy has: "PATH.damaged", else "PATH.damaged-2", "PATH.damaged-3", ... (up
// to 1000 copies). Never replaces anything. Returns the new path, or "" when
// nothing was moved.
std::string keepDamagedFileAside(const std::string& path);

// Replaces a file in one step: the contents go to a new hidden temporary file
// beside it, which is flushed to disk and then renamed over the destination,
// so that a reader sees either the old or the new file and never a partial
// one. The new file gets `mode` as its creation mode, so the process's umask
// applies as for any file the program creates. Fails, with the old file
// untouched and no temporary file left, when the temporary file cannot be
// created or fully written or the rename fails. The temporary file is
// claimed (sys/WorkClaim.h) from its creation on, so that no reaper takes
// it for abandoned while it is written.
Status writeFileAtomically(const std::string& path, const std::string& contents,
                           unsigned mode = 0600);
Status writeFileAtomically(const std::string& path, const void* bytes, size_t size, unsigned mode);
// The same, with the new file still claimed when it is in place, until the
// claim returned goes: for a writer whose work on the file goes on after the
// rename (a content file the index names only later).
Result<WorkClaim> writeFileAtomicallyClaimed(const std::string& path, const void* bytes,
                                             size_t size, unsigned mode);

// Which step of writeFileAtomically failed.
enum class AtomicWriteFailure { None, Create, Write };
// The same, telling whether the temporary file could not be made (Create)
// or could not be written, flushed or renamed (Write).
AtomicWriteFailure writeFileAtomicallyReporting(const std::string& path, const void* bytes,
                                                size_t size, unsigned mode);

// Removes the regular files of `folder` whose names `isCandidate` picks and
// on which nobody works any more (WorkClaim::ofAbandoned): files of this user
// only, never through a link. Returns how many were removed.
size_t removeAbandonedFiles(const std::string& folder,
                            const std::function<bool(const std::string& name)>& isCandidate);

// Removes the temporary files that writeFileAtomically left in `folder` when
// their writer ended before the rename: those nobody works on any more,
// whichever pid namespace their writer ran in. A link or anything else that
// is no regular file but has such a name is removed as well (no writer makes
// one), never followed. Returns how many were removed.
size_t removeAbandonedTemporaries(const std::string& folder);

// Makes a new empty folder named PREFIX followed by random characters (mode
// 0777 less the umask, like any folder the user makes) and returns its path.
Result<std::string> makeUniqueFolder(const std::string& prefix);

// A folder an install stages in, and its claim, held for the life of the
// install: while it is held, no reaper removes the folder.
struct StagingFolder {
    // The folder's path.
    std::string path;
    // The install's claim on it.
    WorkClaim claim;
};

// Makes a new empty folder for an install to stage in: PREFIX, the calling
// process's id, "-" and random characters, claimed before anybody can judge
// it. (The id is for people, and for older versions, which judged by it.)
Result<StagingFolder> makeStagingFolder(const std::string& prefix);

// Removes the folders makeStagingFolder made with this prefix whose install
// has ended (killed half-way), in whatever pid namespace it ran: folders of
// this user only, not links, and nothing below them is followed. Returns how
// many were removed.
size_t removeAbandonedStagingFolders(const std::string& prefix);

// Puts the folder `replacement` in the place of `target` in one step where the
// file system allows (exchange, then removal of what was at `target`), else
// by two renames; `target` may be missing. On failure `target` is as it was
// and `replacement` is still there.
Status replaceWithFolder(const std::string& replacement, const std::string& target);

// The size of the regular file at the path; fails for a link (not followed),
// a folder, a FIFO or anything else (EINVAL), or when nothing is there.
Result<uint64_t> regularFileSizeNoFollow(const std::string& path);

// The names of the regular files in a folder, links not followed (a link to a
// file is not one), in no particular order; empty when the folder cannot be
// listed.
std::vector<std::string> regularFileNames(const std::string& folder);

// The names in a folder, "." and ".." left out, in the order the system
// lists them. Fails when the folder cannot be opened (ENOENT when it is
// missing) or a read of the listing fails: a listing is whole or none.
Result<std::vector<std::string>> namesInFolder(const std::string& folder);
// The same for an open folder, listed from its start through a descriptor of
// its own (the caller's keeps its offset and stays the caller's). `folderFd`
// may have been opened with O_PATH.
Result<std::vector<std::string>> namesInFolder(int folderFd);

// A file written from its start, line by line, never through a link at its
// path. With Existing::Truncate it is created when missing, or emptied when
// there and given `mode` too; with Existing::Refuse only a new file is made
// (exclusive creation), so nothing that was there (another user's file made
// in advance, say) is ever written. When opening or a write fails, every
// later write is dropped.
class OutputFile {
public:
    // What opening does with a file that is there already.
    enum class Existing { Truncate, Refuse };
    // Opens the file (see above).
    OutputFile(const std::string& path, unsigned mode, Existing existing = Existing::Truncate);
    // Closes it.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Whether writes still reach the file.
    bool isOpen() const { return m_fd.isValid(); }
    // Why the file did not open (an errno value: EEXIST when it was there);
    // 0 while it is open.
    int openError() const { return m_openError; }
    // Writes all the bytes (the system's own buffering only); false, and
    // closed for good, when they could not all be written.
    bool write(std::string_view bytes);

private:
    ScopedFD m_fd;
    int m_openError = 0;
};

} // namespace sys

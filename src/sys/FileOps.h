#pragma once

#include <cstddef>
#include <string>

namespace sys {

// File-system helpers that never throw; on failure they return false and,
// when errorText is given, put the system's message there.

// Whether anything (file, folder, link, even a dangling one) is at the path.
bool pathExists(const std::string& path);

// Whether the path names a folder, following links; false for "".
bool isDirectory(const std::string& path);

// Creates a new file (never an existing one, never through a link) with the
// contents and the mode (the process's umask applies); false when the file
// exists or cannot be fully written, in which case nothing is left behind.
bool createNewFile(const std::string& path, const std::string& contents, unsigned mode = 0600);

// Removes one file or link (never a folder); false when nothing was removed.
bool removeFile(const std::string& path);

// Copies a file or a whole folder tree (a bundle) to a destination that must
// not exist yet. Symbolic links are copied as links, never followed;
// permissions are kept. A partial copy is removed again on failure.
bool copyTree(const std::string& from, const std::string& to, std::string* errorText = nullptr);

// Removes a file or a whole folder tree; links are removed, not followed.
// Nothing at the path counts as success.
bool removeTree(const std::string& path, std::string* errorText = nullptr);

// Reads a whole regular file; false when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& contents);

// Replaces a file in one step: the contents go to a new hidden temporary file
// beside it, which is flushed to disk and then renamed over the destination,
// so that a reader sees either the old or the new file and never a partial
// one. The new file gets `mode` as its creation mode, so the process's umask
// applies as for any file the program creates. False, with the old file
// untouched and no temporary file left, when the temporary file cannot be
// created or fully written or the rename fails.
bool writeFileAtomically(const std::string& path, const std::string& contents, unsigned mode = 0600,
                         std::string* errorText = nullptr);
bool writeFileAtomically(const std::string& path, const void* bytes, size_t size, unsigned mode,
                         std::string* errorText = nullptr);

} // namespace sys

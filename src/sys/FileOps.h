#pragma once

#include <cstdint>
#include <string>

namespace sys {

// File-system helpers that never throw; on failure they return false and,
// when errorText is given, put the system's message there.

// Whether anything (file, folder, link, even a dangling one) is at the path.
bool pathExists(const std::string& path);

// Copies a file or a whole folder tree (a bundle) to a destination that must
// not exist yet. Symbolic links are copied as links, never followed;
// permissions are kept. A partial copy is removed again on failure.
bool copyTree(const std::string& from, const std::string& to, std::string* errorText = nullptr);

// Removes a file or a whole folder tree; links are removed, not followed.
// Nothing at the path counts as success.
bool removeTree(const std::string& path, std::string* errorText = nullptr);

// Reads a whole regular file; false when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& contents);

// Replaces a file atomically: writes a temporary file beside it (mode
// `mode`), flushes it to disk and renames it over the destination.
bool writeFileAtomically(const std::string& path, const std::string& contents, unsigned mode = 0600,
                         std::string* errorText = nullptr);

// Reads a whole regular file without ever blocking or leaving the named
// file: the open does not follow a symbolic link at the last component and
// does not wait on a FIFO or device, and anything that is not a regular file
// is refused, as is a file longer than maxBytes. Files others can write (a
// shared cache) are read this way.
bool readRegularFileNoFollow(const std::string& path, std::string& contents, uint64_t maxBytes,
                             std::string* errorText = nullptr);

// The size of the regular file at the path; false for a link (not followed),
// a folder, a FIFO or anything else.
bool regularFileSizeNoFollow(const std::string& path, uint64_t& size);

} // namespace sys

#pragma once

#include <string>

#include "sys/FileOps.h"

namespace base {

// File-system operations: never throw; the changing ones log "Failed" under
// "CREATEDIR", "ERASEDIR" or "ERASEFILE" when they fail.
// Missing folders are made with `mode` (the umask applies).
bool ensureDirectory(const std::string& path, unsigned mode = 0777);
bool ensureDirectoryQuiet(const std::string& path, unsigned mode = 0777);
using sys::isDirectory; // a folder, following links
bool eraseDirectory(const std::string& path);
bool eraseDirectoryContents(const std::string& path);
bool eraseFile(const std::string& path);

// Text operations on "/"-separated paths.
std::string joinPath(const std::string& a, const std::string& b);
std::string fileName(const std::string& path);
std::string parentPath(const std::string& path);
std::string fileExtension(const std::string& path);

} // namespace base

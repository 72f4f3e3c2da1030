#pragma once

#include <string>

namespace sys {

// Extracts a zip archive into an existing folder. Entry names are taken as
// paths relative to that folder: absolute names, names with ".." components
// and writes through symbolic links (including links the archive itself
// creates) are refused, so nothing is written outside the folder. Every
// acceptable entry is written; the result is true only when the archive was
// read to its end and no entry was refused or failed.
bool extractZipArchive(const std::string& archivePath, const std::string& destination,
                       std::string* errorText = nullptr);

} // namespace sys

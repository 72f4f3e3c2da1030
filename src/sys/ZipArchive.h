#pragma once

#include <cstdint>
#include <string>

#include "sys/Status.h"

namespace sys {

// Bounds on what one archive may unpack to.
struct ZipExtractionLimits {
    // Bytes of file content all entries together may unpack to.
    uint64_t maxExtractedBytes = uint64_t(2) << 30;
    // Unpacked bytes per byte of archive, checked once the unpacked content
    // passes ratioFloorBytes (small archives of text may well pass the ratio).
    uint64_t maxExpansionRatio = 100;
    // Unpacked bytes up to which the ratio is not checked.
    uint64_t ratioFloorBytes = uint64_t(16) << 20;
};

// Extracts a zip archive into an existing folder. Entry names are taken as
// paths relative to that folder and must be plain: absolute names, empty
// components ("a//b"), "." and ".." components are refused (a directory
// entry may end in one "/"). Only files, folders and links are made; a
// symbolic link must point inside the folder (once every entry is in place,
// each link is followed through the links it passes and must never leave the
// folder), a hard link must name an entry inside it, and nothing is written
// through a link. Set-user-ID, set-group-ID
// and sticky bits are dropped and the umask applies. Content past the limits
// is refused. The result is true only when the archive was read to its end and
// every entry was written in full; on failure the folder may hold a partial
// extraction, so callers extract into a fresh folder.
Status extractZipArchive(const std::string& archivePath, const std::string& destination,
                         const ZipExtractionLimits& limits = ZipExtractionLimits());

} // namespace sys

#pragma once

#include <string>

namespace base {

// Folder kinds of applicationPath.
enum PathKind : int {
    kPathTemporary = 0,
    kPathPictures = 1,
    kPathMusic = 2,
    kPathResources = 3,
    kPathLocales = 4,
    kPathHome = 5,
    kPathDocuments = 6,
    kPathBundle = 7,
    kPathData = 8,
    kPathBackups = 9,
    kPathLogs = 10,
    kPathApplicationSupport = 11,
    kPathDeviceBackups = 12,
    kPathWebUI = 13,
    kPathDesktop = 14,
};

// The absolute path of a folder kind, created (mode 0700) when missing; empty
// for an unknown kind or a folder the platform does not report. The data
// folder is $XDG_DATA_HOME/Tavo/Orbela Tandem, the logs folder
// $XDG_STATE_HOME/Tavo/Orbela Tandem/logs. These two (and the backups in the
// data folder) hold the user's own files and are empty, with the reason
// logged under "CREATEDIR", when another user could change what is in them
// (owns one of the folders or may write it; see sys::checkPrivateFolder).
std::string applicationPath(int kind);
// The same, with the reason for a folder that is not used put in `why`
// rather than logged (for the log's own folder, before there is a log).
std::string applicationPath(int kind, std::string* why);

// The download cache's folder, $XDG_CACHE_HOME/Tavo/Orbela Tandem, created
// (mode 0700) when missing: what it holds may be deleted at any time. Empty
// when there is no home, and when another user could change what is in it
// (then `why`, when given, says why).
std::string cacheFolder(std::string* why = nullptr);

} // namespace base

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
// $XDG_STATE_HOME/Tavo/Orbela Tandem/logs.
std::string applicationPath(int kind);

// The download cache's folder, $XDG_CACHE_HOME/Tavo/Orbela Tandem, created
// (mode 0700) when missing: what it holds may be deleted at any time. Empty
// when there is no home.
std::string cacheFolder();

} // namespace base

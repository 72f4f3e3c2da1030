#include "tandem/UpdateEngine.h"

#include <chrono>
#include <vector>

#include "sys/FileOps.h"
#include "sys/Process.h"
#include "sys/UserDirs.h"
#include "sys/Workspace.h"
#include "sys/ZipArchive.h"

namespace tandem {
namespace {

const char* const kUpdateEngineIds[] = {"com.brevanti.updateengine",
                                        "com.tavomobile.cs.ma.client.updateengine"};
constexpr int kMaxKillRounds = 100;
// How long one round waits for the killed processes to exit. SIGKILL cannot be
// caught, so only a process stuck in the kernel takes longer; the next round
// kills it again.
constexpr std::chrono::milliseconds kExitWait{150};

std::string productApplicationsFolder() {
    std::string home = sys::homeDirectory();
    if (home.empty())
        return std::string();
    return home + "/Applications/Tavo/Orbela Tandem";
}

} // namespace

std::string updateEngineFolderPath() {
    std::string base = productApplicationsFolder();
    return base.empty() ? base : base + "/Update Engine";
}

std::string legacyUpdateEngineFolderPath() {
    std::string base = productApplicationsFolder();
    return base.empty() ? base : base + "/Tavo Mobile Update Engine";
}

std::string installedUpdateEngineApplication() {
    std::string first = updateEngineFolderPath();
    std::string second = legacyUpdateEngineFolderPath();
    if (first.empty())
        return std::string();
    for (const std::string& candidate :
         {first + "/Update Engine.app", first + "/Tavo Mobile Update Engine.app",
          second + "/Tavo Mobile Update Engine.app"}) {
        if (sys::existsFollowingLinks(candidate))
            return candidate;
    }
    return std::string();
}

std::string installedUpdateEngineFolder() {
    std::string first = updateEngineFolderPath();
    if (sys::isDirectory(first))
        return first;
    std::string second = legacyUpdateEngineFolderPath();
    if (sys::isDirectory(second))
        return second;
    return std::string();
}

bool installUpdateEngineArchive(const std::string& archivePath,
                                const sys::ZipExtractionLimits& limits) {
    if (!sys::existsAsNonDirectory(archivePath))
        return false;
    std::string folder = updateEngineFolderPath();
    if (folder.empty())
        return false;
    // Without an installation the folder is made empty first, as before; an
    // installation that is there stays untouched until the new one is whole.
    if (!sys::makeFolders(folder).ok())
        return false;

    // The archive is unpacked beside the folder (same file system, so the
    // swap is a rename) and swapped in only when every entry was written.
    // What installs that were killed half-way left there goes first; the
    // staging folder is claimed for as long as this install runs, so that
    // another install (in whatever pid namespace) leaves it alone.
    const std::string stagingPrefix = productApplicationsFolder() + "/.Update Engine-";
    sys::removeAbandonedStagingFolders(stagingPrefix);
    sys::removeAbandonedStagingFolders(folder + ".old-");
    sys::Result<sys::StagingFolder> staging = sys::makeStagingFolder(stagingPrefix);
    if (!staging.ok())
        return false;
    if (!sys::extractZipArchive(archivePath, staging->path, limits).ok()) {
        sys::removeTree(staging->path).ignore();
        return false;
    }
    endUpdateEngineProcesses();
    if (!sys::replaceWithFolder(staging->path, folder).ok()) {
        sys::removeTree(staging->path).ignore();
        return false;
    }
    return true;
}

void removeUpdateEngineFolders() {
    for (const std::string& folder : {updateEngineFolderPath(), legacyUpdateEngineFolderPath()}) {
        if (sys::existsFollowingLinks(folder)) {
            endUpdateEngineProcesses();
            sys::removeTree(folder).ignore();
        }
    }
}

void endUpdateEngineProcesses() {
    // Each round kills what runs and waits until it has exited, so that the
    // folder is not replaced or removed under a process still using it; the
    // next round catches one started meanwhile.
    for (int round = 0; round < kMaxKillRounds; ++round) {
        std::vector<pid_t> running;
        for (const char* id : kUpdateEngineIds)
            for (const sys::RunningApplication& app : sys::runningApplications(id))
                running.push_back(app.pid);
        if (running.empty())
            return;
        sys::killAndAwaitExit(running, kExitWait).ignore();
    }
}

} // namespace tandem

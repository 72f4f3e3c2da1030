/*
 * Runs the update steps for the desktop application through the sys layer. The constructor locates
 * the installed application; prepareUpdate fills the working folder with the archive, the agent's
 * bundle path and a fresh copy of the updater embedded in the agent bundle. launchUpdater
 * terminates the agent, starts the staged updater and terminates the desktop application;
 * launchApplication opens the located application. launchUpdater rebuilds the updater path from
 * workingDirectory() rather than reading m_stagedUpdaterPath, so it also finds a copy staged by an
 * earlier run.
 */
#include "base/LauncherMac.h"

#include "base/ApplicationPath.h"
#include "base/Logging.h"
#include "base/SiblingApps.h"
#include "sys/Bundle.h"
#include "sys/FileOps.h"
#include "sys/Preferences.h"
#include "sys/Workspace.h"

using data::Var;

namespace base {

namespace {

constexpr const char kTag[] = "autoupdate";

// An empty folder gives "" rather than "/name", so a missing user data folder carries through as
// an empty path that callers check.
std::string join(const std::string& folder, const std::string& name) {
    return folder.empty() ? std::string() : folder + "/" + name;
}

std::string updaterBundleName() {
    return siblings::kUpdaterBundleFile;
}

// Replaces a whole file in one step (a process killed while writing leaves
// the old file or the new one, never a part); logs the matching message and
// returns false when it fails.
bool writeStagedFile(const std::string& path, const char* bytes, size_t size,
                     const char* openFailure, const char* writeFailure) {
    // Create failures log openFailure; write failures leave the switch and log writeFailure after
    // it.
    switch (sys::writeFileAtomicallyReporting(path, bytes, size, 0666)) {
    case sys::AtomicWriteFailure::None:
        return true;
    case sys::AtomicWriteFailure::Create:
        logMessage(kTag, openFailure);
        return false;
    case sys::AtomicWriteFailure::Write:
        break;
    }
    logMessage(kTag, writeFailure);
    return false;
}

// Another process that keeps the defaults locked (or a terminate request
// while waiting for it) makes the write give up after a bounded wait: the
// start-up goes on and says so.
void writeBlockTermination(bool value) {
    sys::UserDefaults defaults(sys::UserDefaults::standardDomain());
    defaults.setBool(siblings::kBlockTerminationKey, value);
    if (!defaults.synchronize().ok())
        logMessage(kTag, "Failed to save AgentBlockTermination.");
}

} // namespace

// A stored preference that is not a string, or is empty, falls back to the bundle lookup. That
// lookup may also give "", which later makes launchApplication() return false.
LauncherMac::LauncherMac() {
    const Var stored =
        sys::copyPreferenceValue(siblings::kDesktopPreferencesDomain, siblings::kLastLaunchPathKey);
    if (stored.isString() && !stored.string().empty()) {
        m_appLocation = stored.string();
    } else {
        logMessage(kTag, "Launch path not found, searching for default install");
        m_appLocation = sys::pathForBundleIdentifier(siblings::kDesktopBundleId);
    }
}

std::string LauncherMac::workingDirectory() {
    return join(applicationPath(kPathData), "autoupdate");
}

bool LauncherMac::prepareUpdate(const data::Bytes& archive) {
    const std::string directory = workingDirectory();
    if (directory.empty()) {
        logMessage(kTag, "Failed to create temp dir, ", "no user data folder");
        return false;
    }
    if (sys::Status made = sys::makeFolders(directory); !made.ok()) {
        logMessage(kTag, "Failed to create temp dir, ", made.message());
        return false;
    }

    // Temporaries of a staging that was killed half-way.
    sys::removeAbandonedTemporaries(directory);
    // The archive is written first. Any failure returns at once, so an "ot.txt" from an earlier
    // staging stays as it was.
    if (!writeStagedFile(join(directory, "ot.zip"), reinterpret_cast<const char*>(archive.data()),
                         archive.size(), "Failed to open zip file for writing.",
                         "Failed to save zip.")) {
        return false;
    }
    // The path is written without a terminator. An empty path still writes an empty "ot.txt", then
    // fails at the embedded-updater check below.
    const std::string agentBundle = sys::mainBundlePath();
    if (!writeStagedFile(join(directory, "ot.txt"), agentBundle.data(), agentBundle.size(),
                         "Failed to open txt file for writing.", "Failed to save txt.")) {
        return false;
    }

    // The updater ships in the agent bundle's private frameworks folder.
    const std::string embeddedUpdater =
        agentBundle.empty() ? std::string()
                            : agentBundle + "/Contents/Frameworks/" + updaterBundleName();
    if (embeddedUpdater.empty() || !sys::isDirectory(embeddedUpdater)) {
        logMessage(kTag, "Failed to find embeded updater.");
        return false;
    }

    // Set before the checks below, so even after a failure it names the target path.
    m_stagedUpdaterPath = join(directory, updaterBundleName());
    if (sys::pathExists(m_stagedUpdaterPath)) {
        // Running copies are terminated before their bundle is deleted, so the copy being replaced
        // is not in use.
        sys::terminateApplications(siblings::kUpdaterBundleId);
        if (!sys::removeTree(m_stagedUpdaterPath).ok()) {
            logMessage(kTag, "Failed delete updater from tmp dir.");
            return false;
        }
    }
    if (!sys::copyTree(embeddedUpdater, m_stagedUpdaterPath).ok()) {
        logMessage(kTag, "Failed copying updater to tmp dir.");
        return false;
    }
    return true;
}

bool LauncherMac::launchUpdater() {
    // The order is the agent first, then the updater is started, then the desktop application is
    // terminated. The result is true even when no staged updater was found.
    sys::terminateApplications(siblings::kAgentBundleId);

    logMessage(kTag, "Launching Updater");
    const std::string staged = join(workingDirectory(), updaterBundleName());
    const bool present = sys::pathExists(staged);
    if (!present) {
        logMessage(kTag, "No Updater at the expected path.");
    } else {
        // The open result is dropped; the updater's start is not checked.
        sys::openApplication(staged, {}, false).ignore();
    }

    sys::terminateApplications(siblings::kDesktopBundleId);
    return true;
}

// Returns true once the open has been requested, whatever its outcome.
bool LauncherMac::launchApplication() {
    logMessage(kTag, "Launching Orbela Tandem");
    if (m_appLocation.empty()) {
        return false;
    }
    sys::openApplication(m_appLocation, {}, false).ignore();
    return true;
}

void LauncherMac::clearBlockTermination() {
    writeBlockTermination(false);
}

void LauncherMac::setBlockTermination() {
    writeBlockTermination(true);
}

} // namespace base

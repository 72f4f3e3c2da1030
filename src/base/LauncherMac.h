// On Linux: stages the updater bundle in the XDG data folder and starts it as a plain process.
#pragma once

#include <string>

#include "base/Launcher.h"

namespace base {

// The launcher over the platform layer. Every log line uses the tag
// "autoupdate". The working folder is "autoupdate" in the user data folder;
// it holds "ot.zip", "ot.txt", the staged updater and "updateversion.json".
class LauncherMac : public Launcher {
public:
    // Finds the installed desktop application: its "LastLaunchPath"
    // preference, else the installed bundle with its identifier.
    LauncherMac();
    ~LauncherMac() override = default;

    bool prepareUpdate(const data::Bytes& archive) override;
    bool launchUpdater() override;
    bool launchApplication() override;

    bool setForcedUpdateVersion(const VersionNumber& version) override;
    OptionalVersion forcedUpdateVersion() override;
    bool saveDownloadedVersion(const VersionNumber& version) override;
    OptionalVersion downloadedVersion() override;
    bool deleteDownloadedVersion() override;

    // "AgentBlockTermination" in the agent's user defaults, written at once.
    void clearBlockTermination();
    void setBlockTermination();

    // The path of "updateversion.json"; false when the working folder is
    // missing or its status cannot be read.
    bool versionFilePath(std::string& path);

    // The working folder ("" when there is no user data folder).
    static std::string workingDirectory();

    // The installed desktop application's bundle; "" when none was found.
    const std::string& appLocation() const { return m_appLocation; }
    // Where prepareUpdate() put the updater's copy.
    const std::string& stagedUpdaterPath() const { return m_stagedUpdaterPath; }

private:
    std::string m_appLocation;
    std::string m_stagedUpdaterPath;
};

} // namespace base

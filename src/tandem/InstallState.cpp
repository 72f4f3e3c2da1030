/*
 * Works out how the stored installed version relates to this build's version, records this build
 * as installed and reports the change as an analytics event. updateInstallState holds the settings
 * mutex while it swaps the stored "installed_version" and saves it. It then classifies the change
 * and reports it after the lock is released. classifyInstallState and installStateEvent use only
 * their arguments, so each can be called on its own.
 */
#include "tandem/InstallState.h"

#include <mutex>

#include "base/StringUtil.h"
#include "tandem/AppSettings.h"
#include "tandem/SettingsMerge.h"

using data::Var;

namespace tandem {

int classifyInstallState(const std::string& previous, const std::string& current) {
    if (previous.empty())
        return kInstallStateNew;
    const int order =
        base::compareVersions(base::parseVersion(previous), base::parseVersion(current));
    if (order < 0)
        return kInstallStateUpgraded;
    if (order > 0)
        return kInstallStateDowngraded;
    return kInstallStateSame;
}

bool installStateEvent(int state, const std::string& previous, const std::string& current,
                       base::AnalyticsEvent& event) {
    // The event is reset first so that no field from an earlier event held in the caller's object
    // survives into this one.
    event = base::AnalyticsEvent();
    event.category = "InstallState";
    event.label = current;
    switch (state) {
    case kInstallStateNew:
        event.action = "NewInstall";
        // Dimension 6 carries the previous version only for upgrades and downgrades. Dimension 7
        // is empty in every reported case.
        event.customDimensions[6] = "";
        event.customDimensions[7] = "";
        return true;
    case kInstallStateUpgraded:
    case kInstallStateDowngraded:
        event.action = state == kInstallStateUpgraded ? "Upgraded" : "Downgraded";
        event.customDimensions[6] = previous;
        event.customDimensions[7] = "";
        return true;
    default:
        return false;
    }
}

int AppSettings::updateInstallState() {
    std::string previous;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        loadFromDisk();
        const Var& stored = m_settings.get(kKeyInstalledVersion);
        if (stored.isString())
            previous = stored.string();
        // This build is written before the change is classified, so the next start finds it and
        // classifies the same version. A stored value that is not a string counts as empty and
        // gives New.
        m_settings.member(kKeyInstalledVersion) = kInstalledVersion;
        save();
    }
    const int state = classifyInstallState(previous, kInstalledVersion);
    base::AnalyticsEvent event;
    // Reporting happens outside the lock, after the new version is already saved.
    if (installStateEvent(state, previous, kInstalledVersion, event))
        base::reportAnalyticsEvent(event);
    return state;
}

} // namespace tandem

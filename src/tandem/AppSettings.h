#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "data/Var.h"

namespace tandem {

// Install state reported by updateInstallState().
enum InstallState : int {
    kInstallStateSame = 0,
    kInstallStateNew = 1,
    kInstallStateUpgraded = 2,
    kInstallStateDowngraded = 3,
};

// The user settings shared with the desktop application ("app_settings.json"),
// the service configuration ("ot-config.xml"), the pro-mode login
// ("ot-pro-app-settings.xml") and the install bookkeeping. One instance per
// process, reached through instance(). Every operation on the settings object
// (except instanceUuid()) re-reads the file first, so a change written by the
// other program is seen on the next call. Every file is replaced atomically:
// a reader never sees a partial file.
class AppSettings {
public:
    // The shared instance, constructed on the first call.
    static std::shared_ptr<AppSettings> instance();

    ~AppSettings();
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    // --- settings object ("app_settings.json")

    // A copy of the settings, read from the file again (keys and defaults:
    // tandem/SettingsMerge.h).
    data::Var settings();
    // Merges the Dict's keys into the settings, key by key with the type
    // check of a load, and saves them.
    void update(const data::Var& values);
    // The installation's identifier ("instance_uuid"); "" when there is none.
    std::string instanceUuid();
    // The "proxy_setting" text; "" when absent.
    std::string proxySetting();
    // Proxy keys "address", "port", "userName", "password", "autoConfigScript"
    // (all text) and the mode "manual", "auto" or "none".
    data::Var proxyConfiguration(std::string& mode);

    // --- install bookkeeping

    // Records this build's version as "installed_version" and tells what it
    // was before (an InstallState), reporting a new install, an upgrade or a
    // downgrade as an analytics event.
    int updateInstallState();

    // --- configuration ("ot-config.xml")

    // A copy of the whole configuration tree.
    data::Var configuration();
    // Whether a configuration file was read.
    bool hasConfiguration();
    // The non-empty "uep-server", "fuas-server", "app-cert-type" and
    // "build-variant" of "config"/"device-update-lib"; Null without that
    // section.
    data::Var deviceUpdateLibConfig();
    // The "server" of "config"/"auto-update" when not empty; Null without
    // that section.
    data::Var autoUpdateConfig();
    // The "server" of "config"/"remote-features" when not empty; Null
    // without that section.
    data::Var remoteFeaturesConfig();
    // Whether "config"/"pro-settings"/"startupMode" asks for the pro start-up
    // (not empty and not "skip").
    bool startupModeActive();
    // Sets the elements of the tree (same shape) that hold accepted values
    // (tandem/ConfigurationFile.h) and writes the file.
    void setOverrides(const data::Var& values);

    // --- pro settings ("ot-pro-app-settings.xml")

    // A copy of the pro settings: "pro-settings" with "username" and
    // "password".
    data::Var proSettings();
    // Takes "username" and "password" of the tree's "pro-settings" and writes
    // the file; the login reaches the file only when "startupMode" is
    // "auto".
    void setProSettings(const data::Var& values);

    // The three file paths (empty when the data folder is unknown).
    const std::string& settingsPath() const { return m_settingsPath; }
    const std::string& configPath() const { return m_configPath; }
    const std::string& proSettingsPath() const { return m_proSettingsPath; }

    // Tests: while a scope lives, instance() hands out an instance of the
    // scope's own, constructed on its first use there, and the
    // single-instance flag is the scope's own too; the instance and flag
    // before it are back when it ends. Scopes end in the reverse order of
    // their making.
    class ScopedInstanceForTesting {
    public:
        ScopedInstanceForTesting();
        ~ScopedInstanceForTesting();
        ScopedInstanceForTesting(const ScopedInstanceForTesting&) = delete;
        ScopedInstanceForTesting& operator=(const ScopedInstanceForTesting&) = delete;

        // Drops the scope's instance but keeps its flag set, so that the
        // next instance() call is a second construction in the scope.
        void dropInstanceKeepingGuard();

        struct Slot;

    private:
        std::unique_ptr<Slot> m_slot;
        Slot* m_previous = nullptr;
    };

private:
    AppSettings();

    // All of these expect m_mutex to be held.
    void loadFromDisk();
    bool save();
    bool writeConfig();
    bool writeProSettings(const data::Var& tree);

    std::mutex m_mutex;
    std::string m_settingsPath;
    std::string m_configPath;
    std::string m_proSettingsPath;
    data::Var m_configuration;
    bool m_hasConfiguration = false;
    data::Var m_proSettings;
    data::Var m_settings;
    // The settings file is there but could not be read (permission, not a
    // regular file): it is not written over, since that would lose it.
    bool m_settingsUnreadable = false;
};

} // namespace tandem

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
    Var settings();
    void update(const Var& values);
    std::string instanceUuid();
    std::string proxySetting();
    // Proxy keys "address", "port", "userName", "password", "autoConfigScript"
    // (all text) and the mode "manual", "auto" or "none".
    Var proxyConfiguration(std::string& mode);

    // --- install bookkeeping
    int updateInstallState();

    // --- configuration ("ot-config.xml")
    Var configuration();
    bool hasConfiguration();
    Var deviceUpdateLibConfig();
    Var autoUpdateConfig();
    Var remoteFeaturesConfig();
    bool startupModeActive();
    void setOverrides(const Var& values);

    // --- pro settings ("ot-pro-app-settings.xml")
    Var proSettings();
    void setProSettings(const Var& values);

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
    bool writeProSettings(const Var& tree);

    std::mutex m_mutex;
    std::string m_settingsPath;
    std::string m_configPath;
    std::string m_proSettingsPath;
    Var m_configuration;
    bool m_hasConfiguration = false;
    Var m_proSettings;
    Var m_settings;
    // The settings file is there but could not be read (permission, not a
    // regular file): it is not written over, since that would lose it.
    bool m_settingsUnreadable = false;
};

} // namespace tandem

/*
 * Implements the process-wide settings store. instance() builds one AppSettings under a process
 * mutex. The constructor resolves the three file paths and reads the configuration and pro
 * settings once. It then loads the settings object over its defaults, ensures an instance UUID and
 * saves. settings() and update() reload the file under m_mutex before each read or merge, so
 * loadFromDisk() and save() always run with that mutex held. A test scope swaps in its own slot,
 * which holds the instance and the single-instance flag, and restores the previous slot when it
 * ends.
 */
#include "tandem/AppSettings.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/ApplicationPath.h"
#include "base/Logging.h"
#include "data/Json.h"
#include "sys/FileOps.h"
#include "tandem/AtomicFile.h"
#include "tandem/ConfigurationFile.h"
#include "tandem/InstanceId.h"
#include "tandem/ProSettings.h"
#include "tandem/SettingsMerge.h"

using data::Var;

namespace tandem {

namespace {

const char kTag[] = "AppSettings";
const char kSettingsFileName[] = "app_settings.json";
// Far above any settings file the programs write (a few KiB); a larger file is
// not read into memory but left alone as unreadable.
constexpr uint64_t kMaxSettingsFileSize = 16u << 20;

// A function-local static, so the mutex exists before its first use whatever the order of static
// initialization across files.
std::mutex& sharedInstanceMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

// The shared instance and the single-instance flag: the process's, or a
// test scope's.
struct AppSettings::ScopedInstanceForTesting::Slot {
    // Null until instance() first constructs within this slot.
    std::shared_ptr<AppSettings> instance;
    // Set by the first construction and never cleared.
    std::atomic<int> flag{0};
};

namespace {

using InstanceSlot = AppSettings::ScopedInstanceForTesting::Slot;

// The slot in force; guarded by sharedInstanceMutex().
InstanceSlot*& slotInForce() {
    static InstanceSlot processSlot;
    // Points at the process slot unless a ScopedInstanceForTesting has repointed it; each scope
    // puts back the slot it found.
    static InstanceSlot* current = &processSlot;
    return current;
}

// Joins with exactly one slash: "/data" or "/data/" with "x.json" both give "/data/x.json". An
// empty folder yields "" instead of a path at the root.
std::string dataFilePath(const std::string& folder, const char* name) {
    if (folder.empty())
        return std::string();
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

} // namespace

std::shared_ptr<AppSettings> AppSettings::instance() {
    std::lock_guard<std::mutex> lock(sharedInstanceMutex());
    std::shared_ptr<AppSettings>& instance = slotInForce()->instance;
    // Construction runs while sharedInstanceMutex is held, which is why the constructor can use
    // slotInForce() without locking.
    if (!instance)
        instance.reset(new AppSettings());
    return instance;
}

AppSettings::ScopedInstanceForTesting::ScopedInstanceForTesting() : m_slot(new Slot) {
    std::lock_guard<std::mutex> lock(sharedInstanceMutex());
    // Kept so the destructor can restore it; nesting works only when scopes end in the reverse
    // order of their making.
    m_previous = slotInForce();
    slotInForce() = m_slot.get();
}

AppSettings::ScopedInstanceForTesting::~ScopedInstanceForTesting() {
    std::shared_ptr<AppSettings> released;
    {
        std::lock_guard<std::mutex> lock(sharedInstanceMutex());
        slotInForce() = m_previous;
        // The instance is moved out under the lock. If this was its last reference, it is
        // destroyed only after the block ends and the lock is released.
        released = std::move(m_slot->instance);
    }
}

void AppSettings::ScopedInstanceForTesting::dropInstanceKeepingGuard() {
    // Declared before the lock, so it is destroyed after the lock is released.
    std::shared_ptr<AppSettings> released;
    std::lock_guard<std::mutex> lock(sharedInstanceMutex());
    released = std::move(m_slot->instance);
}

AppSettings::AppSettings() {
    const std::string folder = base::applicationPath(base::kPathData);
    m_settingsPath = dataFilePath(folder, kSettingsFileName);
    m_configPath = dataFilePath(folder, kConfigFileName);
    m_proSettingsPath = dataFilePath(folder, kProSettingsFileName);

    // instance() holds its mutex while it constructs: the slot stays put.
    int expected = 0;
    // The flag is never cleared, so a second construction against the same slot aborts, even after
    // its first instance was dropped.
    if (!slotInForce()->flag.compare_exchange_strong(expected, 1)) {
        base::logMessage(kTag, "ERROR TWO APP SETTINGS IN SAME PROCESS");
        std::fprintf(stderr, "AppSettings: assertion failed: a single instance per process\n");
        std::abort();
    }

    // Unlike the settings object, these two files are read only here, not again on later calls.
    m_configuration = readConfigurationFile(m_configPath);
    m_hasConfiguration = !m_configuration.isNull();
    m_proSettings = readProSettingsFile(m_proSettingsPath);

    std::lock_guard<std::mutex> lock(m_mutex);
    // Defaults come first and the file is merged over them, so keys absent from the file keep
    // their defaults.
    m_settings = defaultSettings();
    loadFromDisk();
    // A missing or empty identifier is generated here; it persists only if the save below
    // succeeds.
    if (m_settings.get(kKeyInstanceUuid).isEmpty())
        m_settings.member(kKeyInstanceUuid) = generateRandomUuid();
    save();
}

AppSettings::~AppSettings() = default;

void AppSettings::loadFromDisk() {
    Var loaded;
    // Reset on every load, so a file that has become readable may be written again.
    m_settingsUnreadable = false;
    if (!m_settingsPath.empty()) {
        std::string text;
        // Any status other than Read or Missing marks the file unreadable, so save() will not
        // write over it.
        switch (sys::readRegularFile(m_settingsPath, text, kMaxSettingsFileSize)) {
        case sys::FileReadStatus::Read:
            loaded = data::jsonToVar(text);
            // A file that reads but is no settings object is damaged: the
            // defaults replace it, so the damaged copy is kept aside first.
            if (!loaded.isDict() && sys::keepDamagedFileAside(m_settingsPath).empty())
                m_settingsUnreadable = true;
            break;
        case sys::FileReadStatus::Missing:
            break;
        default:
            m_settingsUnreadable = true;
            break;
        }
    }
    // A missing, unreadable or non-object file leaves m_settings untouched: the defaults during
    // construction, the last loaded state later.
    if (!loaded.isDict()) {
        base::logMessage(kTag, "No saved settings found");
        return;
    }
    base::logMessage(kTag, "Loading app settings from disk");
    // Forced false on every load, so a value saved in the file never carries over.
    loaded.member(kKeyStartOnDeviceConnection) = false;
    mergeSettings(m_settings, loaded);
}

bool AppSettings::save() {
    // Refuses to write while the file could not be read, so that file is never replaced.
    if (m_settingsUnreadable) {
        base::logMessage(kTag, "Failed to write app settings to file");
        return false;
    }
    data::Bytes bytes;
    data::varToJson(m_settings, bytes);
    // The 0666 mode is reduced by the process umask.
    if (writeFileAtomically(m_settingsPath, bytes, 0666)) {
        base::logMessage(kTag, "Saved app settings");
        return true;
    }
    base::logMessage(kTag, "Failed to write app settings to file");
    return false;
}

Var AppSettings::settings() {
    base::logMessage(kTag, "App settings requested");
    std::lock_guard<std::mutex> lock(m_mutex);
    // Re-read so a change written by the other program is returned.
    loadFromDisk();
    return m_settings;
}

void AppSettings::update(const Var& values) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Reloaded first, so the merge lands on the latest file contents rather than on an older copy.
    loadFromDisk();
    mergeSettings(m_settings, values);
    save();
}

std::string AppSettings::instanceUuid() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // No reload here: the value from the most recent load is returned.
    const Var& id = m_settings.get(kKeyInstanceUuid);
    return id.isString() ? id.string() : std::string();
}

std::string AppSettings::proxySetting() {
    const Var copy = settings();
    const Var& mode = copy.get(kKeyProxySetting);
    return mode.isString() ? mode.string() : std::string();
}

Var AppSettings::proxyConfiguration(std::string& mode) {
    const Var copy = settings();
    // All five keys start as "", so callers always find them; userName and password are never
    // filled below.
    Var result(Var::Dict);
    for (const char* key : {"address", "port", "userName", "password", "autoConfigScript"})
        result.member(key) = "";

    const Var& setting = copy.get(kKeyProxySetting);
    const std::string proxySetting = setting.isString() ? setting.string() : std::string();
    const Var& proxy = copy.get(kKeyProxy);
    if (proxySetting == "manual") {
        mode = "manual";
        const Var& address = proxy.get("address");
        if (address.isString())
            result.member("address") = address.string();
        const Var& port = proxy.get("port");
        if (port.isInteger())
            result.member("port") = std::to_string(port.integer());
    } else if (proxySetting == "scripturl") {
        // The "scripturl" setting is reported as mode "manual", with only autoConfigScript filled.
        mode = "manual";
        const Var& script = proxy.get("scripturl");
        if (script.isString())
            result.member("autoConfigScript") = script.string();
    } else if (proxySetting == "none") {
        mode = "none";
    } else {
        // Any other value, including a missing or non-text setting, is reported as "auto".
        mode = "auto";
    }
    return result;
}

} // namespace tandem

/*
 * Describes the configuration file's known elements in one table, each with the override values it
 * accepts. The table drives both filling a read tree with missing sections and elements, and
 * copying accepted overrides into a tree. The AppSettings configuration operations keep one tree
 * in m_configuration, loaded once at construction. Readers take values from it under m_mutex.
 * setOverrides() edits a copy, then stores it and rewrites the XML file atomically.
 */
#include "tandem/ConfigurationFile.h"

#include <iterator>
#include <mutex>

#include "base/ApplicationPath.h"
#include "base/Logging.h"
#include "base/PathUtil.h"
#include "base/XmlFile.h"
#include "tandem/AppSettings.h"
#include "tandem/AtomicFile.h"
#include "xml/XmlToVar.h"

using data::Var;

namespace tandem {

namespace {

const char kTag[] = "AppSettings";

// Far above any configuration file written by hand or by the programs.
constexpr uint64_t kMaxConfigurationFileSize = 16u << 20;

// Each accepted-value list ends with nullptr, the end mark isAccepted() loops to.
const char* const kStartupModes[] = {"ask", "skip", "auto", nullptr};
const char* const kFallbackLogins[] = {"default", "prototype", "commercial", nullptr};
const char* const kServers[] = {"default", "production", "verification", "stage", nullptr};
const char* const kCustomizations[] = {"default", "stage",  "verification",
                                       "none",    "ignore", nullptr};
const char* const kDefaultNoYes[] = {"default", "no", "yes", nullptr};
const char* const kDefaultYesNo[] = {"default", "yes", "no", nullptr};
const char* const kDeviceLists[] = {"default", "production", "verification", "stage", nullptr};
const char* const kLibServers[] = {"default", "verification", "stage",
                                   "systest", "production",   nullptr};
const char* const kCertTypes[] = {"default", "fromdevice", "live", "test", nullptr};
const char* const kBuildVariants[] = {"default",   "fromdevice",  "user",
                                      "userdebug", "engineering", nullptr};

// Both completeConfigSkeleton() and applyConfigOverrides() walk the elements in this order.
// username and password have no list and are not anyText, so overrides skip them; groups takes any
// text.
const ConfigElement kElements[] = {
    {"pro-settings", "startupMode", kStartupModes, false},
    {"pro-settings", "username", nullptr, false},
    {"pro-settings", "password", nullptr, false},
    {"update-engine", "fallback-login", kFallbackLogins, false},
    {"update-engine", "server", kServers, false},
    {"update-engine", "customization", kCustomizations, false},
    {"update-engine", "disable-version-check", kDefaultNoYes, false},
    {"update-engine", "disable-low-battery-check", kDefaultNoYes, false},
    {"update-engine", "save-debug-phone-info", kDefaultNoYes, false},
    {"device-support", "device-list", kDeviceLists, false},
    {"device-support", "accept-unrecognized-devices", kDefaultNoYes, false},
    {"device-update-lib", "uep-server", kLibServers, false},
    {"device-update-lib", "app-cert-type", kCertTypes, false},
    {"device-update-lib", "build-variant", kBuildVariants, false},
    {"device-update-lib", "groups", nullptr, true},
    {"device-update-lib", "fuas-server", kLibServers, false},
    {"device-repair", "enable-keep-userdata", kDefaultYesNo, false},
    {"orbela-transfer", "save-debug-data", kDefaultYesNo, false},
};

// A null list accepts nothing. Matching is exact and case-sensitive, so "Yes" is refused where
// "yes" is accepted.
bool isAccepted(const char* const* accepted, const std::string& text) {
    for (; accepted && *accepted; ++accepted) {
        if (text == *accepted)
            return true;
    }
    return false;
}

// Makes value a Dict unless it is one already.
Var& asDict(Var& value) {
    // Any non-Dict, including Null or text, is replaced and its content lost, so the caller's
    // member access can add keys.
    if (!value.isDict())
        value = Var(Var::Dict);
    return value;
}

const char* const kDeviceUpdateLibNames[] = {"uep-server", "fuas-server", "app-cert-type",
                                             "build-variant", nullptr};
const char* const kServerNames[] = {"server", nullptr};

} // namespace

const ConfigElement* configElements(size_t& count) {
    // 18 elements; the array has static lifetime, so the returned pointer stays valid.
    count = std::size(kElements);
    return kElements;
}

std::string configurationFilePath() {
    std::string folder = base::applicationPath(base::kPathData);
    // With no data folder the result is "" rather than a path at the root.
    return folder.empty() ? std::string() : base::joinPath(folder, kConfigFileName);
}

Var readConfigurationFile(const std::string& path) {
    // Anyone who can write the data folder can put a FIFO or a device here.
    Var tree = base::readXmlFile(path, kMaxConfigurationFileSize);
    // Only a tree that was read gets the skeleton; Null stays Null, so hasConfiguration() reports
    // false.
    if (!tree.isNull())
        completeConfigSkeleton(tree);
    return tree;
}

void completeConfigSkeleton(Var& tree) {
    // A root that is not a Dict is replaced whole.
    if (!tree.isDict())
        tree = Var(Var::Dict);
    Var& config = asDict(tree.member("config"));
    for (const ConfigElement& element : kElements) {
        Var& section = asDict(config.member(element.section));
        Var& value = section.member(element.element);
        // A missing or non-text element, e.g. a Dict where text belongs, becomes an empty String;
        // existing text is kept.
        if (!value.isString())
            value = Var(Var::String);
    }
}

void applyConfigOverrides(Var& tree, const Var& values) {
    for (const ConfigElement& element : kElements) {
        if (!element.accepted && !element.anyText)
            continue;
        // A missing part of values gives a non-text Var, so text is "". No accepted list contains
        // "", so listed elements are then skipped. groups, being anyText, is set to "" instead.
        const Var& in = values.get("config").get(element.section).get(element.element);
        const std::string text = in.isString() ? in.string() : std::string();
        if (!element.anyText && !isAccepted(element.accepted, text))
            continue;
        // Calling asDict() on the root means that, on a Null tree, the first stored override makes
        // the tree a Dict.
        Var& config = asDict(asDict(tree).member("config"));
        Var& section = asDict(config.member(element.section));
        section.member(element.element) = text;
    }
}

Var configSectionValues(const Var& tree, const char* section, const char* const* names) {
    const Var& source = tree.get("config").get(section);
    if (!source.isDict())
        return Var();
    Var result(Var::Dict);
    // names must end with nullptr.
    for (; *names; ++names) {
        const Var& value = source.get(*names);
        // Empty values are left out, so a section holding only empty elements yields an empty
        // Dict, not Null.
        if (!value.isEmpty())
            result.member(*names) = value;
    }
    return result;
}

bool configStartupModeActive(const Var& tree) {
    const Var& mode = tree.get("config").get("pro-settings").get("startupMode");
    // For example, "ask" and "auto" are active; "skip" and "" are not.
    return mode.isString() && !mode.string().empty() && mode.string() != "skip";
}

// --- the store's configuration operations

Var AppSettings::configuration() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_configuration;
}

bool AppSettings::hasConfiguration() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hasConfiguration;
}

Var AppSettings::deviceUpdateLibConfig() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return configSectionValues(m_configuration, "device-update-lib", kDeviceUpdateLibNames);
}

Var AppSettings::autoUpdateConfig() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return configSectionValues(m_configuration, "auto-update", kServerNames);
}

Var AppSettings::remoteFeaturesConfig() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return configSectionValues(m_configuration, "remote-features", kServerNames);
}

bool AppSettings::startupModeActive() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A Null tree (no configuration read) always gives false.
    return m_hasConfiguration && configStartupModeActive(m_configuration);
}

void AppSettings::setOverrides(const Var& values) {
    Var tree;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The overrides are applied to a local copy without holding m_mutex; the result then
        // replaces the stored tree whole.
        tree = m_configuration;
    }
    applyConfigOverrides(tree, values);

    std::lock_guard<std::mutex> lock(m_mutex);
    m_configuration = std::move(tree);
    // Recomputed because applying overrides can turn a Null tree into a Dict.
    m_hasConfiguration = !m_configuration.isNull();
    // Written under the lock, as writeConfig() expects. A failed write leaves the tree in memory
    // changed while the file keeps its old contents.
    if (writeConfig())
        base::logMessage(kTag, "Saved config overrides");
    else
        base::logMessage(kTag, "Failed to write config overrides to file");
}

bool AppSettings::writeConfig() {
    data::Bytes bytes;
    // The whole tree is serialized, including any elements from the read file that lie outside the
    // skeleton.
    xml::varToXml(m_configuration, bytes);
    return writeFileAtomically(m_configPath, bytes, 0666);
}

} // namespace tandem

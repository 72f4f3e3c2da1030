/*
 * Holds the default application settings and merges incoming values into stored ones.
 * mergeSettings copies each known key only when its type matches, so missing or mistyped values
 * leave the stored value as it was. There are two exceptions: the device-connection flag is always
 * stored as false, and the proxy is rebuilt from defaultProxy on every call. Only a valid mode,
 * together with that mode's own fields, changes the defaults.
 */
#include "tandem/SettingsMerge.h"

#include <string>

using data::Var;

namespace tandem {

namespace {

void copyNonEmptyString(Var& settings, const Var& incoming, const char* key) {
    const Var& value = incoming.get(key);
    // An empty string does not overwrite the stored value.
    if (value.isString() && !value.string().empty())
        settings.member(key) = value.string();
}

void copyBool(Var& settings, const Var& incoming, const char* key) {
    const Var& value = incoming.get(key);
    if (value.isBool())
        settings.member(key) = value.boolean();
}

bool isProxyMode(const std::string& text) {
    return text == "none" || text == "manual" || text == "auto" || text == "system" ||
           text == "scripturl";
}

} // namespace

Var defaultProxy() {
    Var proxy(Var::Dict);
    proxy.member("address") = "";
    // Port 0 stands for no port set; merged ports must be 1 to 65535.
    proxy.member("port") = 0;
    proxy.member("exception") = "<local>";
    proxy.member("scripturl") = "";
    return proxy;
}

Var defaultSettings() {
    Var settings(Var::Dict);
    settings.member(kKeyPhotoDestination) = "";
    settings.member(kKeyStartOnDeviceConnection) = false;
    settings.member(kKeyStartAgentOnSystemStart) = true;
    settings.member(kKeySendUsageData) = true;
    settings.member(kKeyProxySetting) = "system";
    settings.member(kKeyProxy) = defaultProxy();
    return settings;
}

void mergeSettings(Var& settings, const Var& incoming) {
    // A non-Dict settings value is replaced by an empty Dict before merging.
    if (!settings.isDict())
        settings = Var(Var::Dict);

    copyNonEmptyString(settings, incoming, kKeyInstanceUuid);
    copyNonEmptyString(settings, incoming, kKeyInstalledVersion);

    const Var& destination = incoming.get(kKeyPhotoDestination);
    // Unlike the UUID and version, an empty string is accepted here, clearing the destination.
    if (destination.isString())
        settings.member(kKeyPhotoDestination) = destination.string();

    // Starting the desktop application on a device connection is switched off
    // for good: any boolean from outside is stored as false.
    if (incoming.get(kKeyStartOnDeviceConnection).isBool())
        settings.member(kKeyStartOnDeviceConnection) = false;

    copyBool(settings, incoming, kKeyStartAgentOnSystemStart);
    copyBool(settings, incoming, kKeySendUsageData);

    // Built fresh each call: mode "manual" with {"address": "p", "port": 8080} gives {p, 8080,
    // "<local>", ""}, while "none", "auto" or "system" store the plain defaults.
    Var proxy = defaultProxy();
    const Var& modeValue = incoming.get(kKeyProxySetting);
    const std::string mode = modeValue.isString() ? modeValue.string() : std::string();
    if (isProxyMode(mode)) {
        settings.member(kKeyProxySetting) = mode;
        const Var& in = incoming.get(kKeyProxy);
        if (in.isDict()) {
            if (mode == "manual") {
                const Var& address = in.get("address");
                if (address.isString())
                    proxy.member("address") = address.string();
                const Var& port = in.get("port");
                // A non-integer port or one outside 1 to 65535 keeps 0.
                if (port.isInteger() && port.integer() > 0 && port.integer() < 65536)
                    proxy.member("port") = port.integer();
                const Var& exception = in.get("exception");
                if (exception.isString())
                    proxy.member("exception") = exception.string();
            } else if (mode == "scripturl") {
                const Var& script = in.get("scripturl");
                if (script.isString())
                    proxy.member("scripturl") = script.string();
            }
        }
    } else {
        // A missing, mistyped or unknown mode such as "" stores "system", with the default proxy.
        settings.member(kKeyProxySetting) = "system";
    }
    // The stored proxy is always replaced, so an earlier manual address is lost unless incoming
    // repeats it.
    settings.member(kKeyProxy) = std::move(proxy);
}

} // namespace tandem

// Settings merge from arbitrary JSON: the merged object keeps its shape
// whatever the input, and what is saved loads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "data/Json.h"
#include "tandem/SettingsMerge.h"

using data::Var;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

bool isKnownKey(const std::string& key) {
    return key == "instance_uuid" || key == "installed_version" ||
           key == "tandem_photo_custom_destination" || key == "start_ot_on_device_connection" ||
           key == "start_agent_on_system_start" || key == "send_usage_data" ||
           key == "proxy_setting" || key == "proxy";
}

void checkShape(const Var& settings) {
    check(settings.isDict());
    for (const auto& [key, value] : settings.dict()) {
        check(isKnownKey(key));
        (void)value;
    }
    check(settings.get("tandem_photo_custom_destination").isString());
    check(settings.get("start_ot_on_device_connection").isBool());
    check(!settings.get("start_ot_on_device_connection").boolean());
    check(settings.get("start_agent_on_system_start").isBool());
    check(settings.get("send_usage_data").isBool());
    const std::string& mode = settings.get("proxy_setting").string();
    check(mode == "none" || mode == "manual" || mode == "auto" || mode == "system" ||
          mode == "scripturl");
    const Var& proxy = settings.get("proxy");
    check(proxy.isDict() && proxy.memberCount() == 4);
    check(proxy.get("address").isString() && proxy.get("exception").isString() &&
          proxy.get("scripturl").isString());
    const Var& port = proxy.get("port");
    check(port.isInteger() && port.integer() >= 0 && port.integer() <= 65535);
    for (const char* key : {"instance_uuid", "installed_version"}) {
        const Var& value = settings.get(key);
        check(value.isNull() || (value.isString() && !value.string().empty()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const Var incoming = data::jsonToVar(bytes, size);
    Var settings = tandem::defaultSettings();
    tandem::mergeSettings(settings, incoming);
    checkShape(settings);

    // What a save writes, the next load reads back to the same object: a
    // saved settings file must never turn into "No saved settings found".
    const std::string saved = data::varToJsonText(settings);
    const Var reloaded = data::jsonToVar(saved);
    check(reloaded.isDict());
    Var again = tandem::defaultSettings();
    tandem::mergeSettings(again, reloaded);
    check(data::varToJsonText(again) == saved);
    return 0;
}
